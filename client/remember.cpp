#include "client/remember.h"

#include "client/latch.h"
#include "wire/mac.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

bool remember_place(const char *xdg_state_home, const char *home, RememberPlace *place) {
  if (xdg_state_home != nullptr && xdg_state_home[0] == '/') {
    place->base = xdg_state_home;
    place->below = {"brantel"};
    return true;
  }
  if (home != nullptr && home[0] == '/') {
    place->base = home;
    place->below = {".local", "state", "brantel"};
    return true;
  }
  return false;
}

std::string remember_file_name(const char *ifname, int console) {
  std::string name;
  for (size_t i = 0; ifname[i] != '\0'; i++) {
    const unsigned char c = static_cast<unsigned char>(ifname[i]);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-' || (c == '.' && i > 0);
    if (plain) {
      name += static_cast<char>(c);
    } else {
      char hex[4];
      snprintf(hex, sizeof hex, "%%%02X", c);
      name += hex;
    }
  }
  return name + "-console-" + std::to_string(console);
}

static std::string mac_text(const uint8_t mac[6]) {
  char text[18];
  mac_format(mac, text);
  return text;
}

std::string remember_text(const uint8_t station[6]) { return mac_text(station) + "\n"; }

bool remember_parse(const std::string &text, uint8_t station[6]) {
  std::string word = text;
  if (!word.empty() && word.back() == '\n') word.pop_back();
  if (word.find('\0') != std::string::npos) return false;
  uint8_t mac[6];
  if (mac_parse(word.c_str(), mac) != 0 || !mac_names_one_station(mac)) return false;
  memcpy(station, mac, 6);
  return true;
}

std::string remember_line(const ClientConfig *cfg, const uint8_t *before,
                          const uint8_t station[6], const std::string &trouble) {
  const std::string where =
      "console " + std::to_string(cfg->console_number) + " on " + cfg->ifname;
  if (before == nullptr) {
    const std::string why = trouble.empty() ? "remembered" : "not remembered: " + trouble;
    return "brantel: " + where + ": connected to " + mac_text(station) + " (" + why +
           "; give DESTMAC to choose)\n";
  }
  if (memcmp(before, station, 6) == 0) return "";
  return "brantel: WARNING: " + where + " answered from " + mac_text(station) + ", not from " +
         mac_text(before) +
         " as before; if you did not expect this, press CTRL-] now and give DESTMAC\n";
}

// What went wrong with path, for the line: the system's reason, or that a
// symbolic link stands there.
static std::string trouble_at(int dir_fd, const char *name, const std::string &path, int err) {
  struct stat st;
  if ((err == ELOOP || err == ENOTDIR || err == EEXIST) &&
      fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return path + ": a symbolic link, not followed";
  return path + ": " + strerror(err);
}

// Opens the directory the files live in into r->dir_fd, each directory
// below the base with O_NOFOLLOW relative to the one above; with `make`
// those missing are made (0700). Returns 0; 1 when one is missing (and not
// made); -1 with r->trouble set.
static int open_directory(RememberState *r, bool make) {
  const char *home = getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    const passwd *pw = getpwuid(getuid());
    home = pw != nullptr ? pw->pw_dir : nullptr;
  }
  RememberPlace place;
  if (!remember_place(getenv("XDG_STATE_HOME"), home, &place)) {
    r->trouble = "no home directory";
    return -1;
  }
  std::string path = place.base;
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    r->trouble = path + ": " + strerror(errno);
    return -1;
  }
  for (const std::string &part : place.below) {
    const std::string next_path = path + "/" + part;
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = openat(fd, part.c_str(), flags);
    if (next < 0 && errno == ENOENT) {
      if (!make) {
        close(fd);
        return 1;
      }
      if (mkdirat(fd, part.c_str(), 0700) == 0) {
        next = openat(fd, part.c_str(), flags);
        // The umask may have taken more than it should.
        if (next >= 0 && fchmod(next, 0700) != 0) {
          close(next);
          next = -1;
        }
      } else if (errno == EEXIST) {
        next = openat(fd, part.c_str(), flags);
      }
    }
    if (next < 0) {
      r->trouble = trouble_at(fd, part.c_str(), next_path, errno);
      close(fd);
      return -1;
    }
    close(fd);
    fd = next;
    path = next_path;
  }
  r->dir_fd = fd;
  r->dir_path = path;
  return 0;
}

// Reads the remembered station from the open directory. A missing file
// remembers nothing; anything but a regular file holding one address is
// trouble.
static void read_file(RememberState *r) {
  const std::string path = r->dir_path + "/" + r->name;
  const int fd = openat(r->dir_fd, r->name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) r->trouble = trouble_at(r->dir_fd, r->name.c_str(), path, errno);
    return;
  }
  struct stat st;
  char text[64];
  ssize_t n = -1;
  if (fstat(fd, &st) != 0) {
    r->trouble = path + ": " + strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    r->trouble = path + ": not a regular file";
  } else if ((n = read(fd, text, sizeof text)) < 0) {
    r->trouble = path + ": " + strerror(errno);
  } else if (!remember_parse(std::string(text, static_cast<size_t>(n)), r->before)) {
    r->trouble = path + ": holds no station's address";
  } else {
    r->have = true;
  }
  close(fd);
}

void remember_load(RememberState *r, const ClientConfig *cfg) {
  r->on = !cfg->scan_mode && latch_applies(cfg);
  if (!r->on) return;
  r->name = remember_file_name(cfg->ifname, cfg->console_number);
  if (open_directory(r, false) == 0) read_file(r);
}

// Writes `station` as the remembered one: a temporary file of mode 0600
// renamed into place, never over anything already there. Returns 0, or -1
// with r->trouble set (or with what another brantel wrote meanwhile read
// into r).
static int write_file(RememberState *r, const uint8_t station[6]) {
  if (r->dir_fd < 0 && open_directory(r, true) != 0) return -1;
  const std::string path = r->dir_path + "/" + r->name;
  const std::string temp = "." + r->name + ".new" + std::to_string(getpid());
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(r->dir_fd, temp.c_str(), flags, 0600);
  if (fd < 0 && errno == EEXIST && unlinkat(r->dir_fd, temp.c_str(), 0) == 0)
    fd = openat(r->dir_fd, temp.c_str(), flags, 0600);  // left by a process of our id
  if (fd < 0) {
    r->trouble = r->dir_path + "/" + temp + ": " + strerror(errno);
    return -1;
  }
  const std::string text = remember_text(station);
  bool written = fchmod(fd, 0600) == 0 &&
                 write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  int err = errno;
  if (close(fd) != 0 && written) {
    written = false;
    err = errno;
  }
  if (written) {
    int done = renameat2(r->dir_fd, temp.c_str(), r->dir_fd, r->name.c_str(), RENAME_NOREPLACE);
    // A file system that cannot rename without replacing can still link
    // without replacing.
    if (done != 0 && errno == EINVAL) done = linkat(r->dir_fd, temp.c_str(), r->dir_fd, r->name.c_str(), 0);
    err = errno;
    if (done == 0) {
      (void)unlinkat(r->dir_fd, temp.c_str(), 0);  // still there after a link
      return 0;
    }
  }
  (void)unlinkat(r->dir_fd, temp.c_str(), 0);
  if (written && err == EEXIST) {
    // Someone was first: a station another brantel remembered counts, a
    // link or anything else is trouble.
    r->trouble.clear();
    read_file(r);
    if (r->trouble.empty() && !r->have) r->trouble = path + ": " + strerror(EEXIST);
    return -1;
  }
  r->trouble = trouble_at(r->dir_fd, r->name.c_str(), path, err);
  return -1;
}

void remember_answered(RememberState *r, const ClientConfig *cfg, const uint8_t station[6]) {
  if (!r->on || r->told) return;
  r->told = true;
  if (!r->have && r->trouble.empty()) (void)write_file(r, station);
  const std::string line = remember_line(cfg, r->have ? r->before : nullptr, station, r->trouble);
  if (!line.empty()) fputs(line.c_str(), stderr);
}
