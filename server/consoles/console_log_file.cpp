#include "server/consoles/console_log_file.h"
#include "plumbing/stamp.h"
#include "server/sys/server_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static int open_path_dir(const char *path) {
  int fd;
  do {
    fd = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The directory `name` in parent_fd itself, not what a symbolic link there
// points to. Returns the descriptor, or -1 with the reason in *why.
static int open_dir_in(int parent_fd, const std::string &name, std::string *why) {
  int fd;
  do {
    fd = openat(parent_fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) return fd;
  const int err = errno;
  struct stat st {};
  if (err == ENOTDIR && fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode))
    *why = "it is a symbolic link: refused";
  else
    *why = strerror(err);
  return -1;
}

int consolelog_open_dir(const std::string &dir, ConsoleLogDir *out, std::string *why) {
  std::string parent, name;
  consolelog_split_dir(dir, &parent, &name);
  out->parent_fd = open_path_dir(parent.c_str());
  if (out->parent_fd < 0) {
    *why = strerror(errno);
    return -1;
  }
  out->fd = open_dir_in(out->parent_fd, name, why);
  if (out->fd < 0) {
    (void)close(out->parent_fd);
    out->parent_fd = -1;
    return -1;
  }
  return 0;
}

// Why a file is no log; null for a regular file of one link. A second
// link is a name of a file elsewhere (planted by whoever may write the
// directory) that the server would write through, as with a symbolic link.
static const char *refusal(const struct stat &st) {
  if (S_ISREG(st.st_mode))
    return st.st_nlink > 1 ? "it has more than one link: refused" : nullptr;
  return S_ISLNK(st.st_mode) ? "it is a symbolic link: refused"
                             : "it is not a regular file: refused";
}

// The log by its name in log->dir_fd.
static int open_in_dir(ConsoleLog *log, std::string *why) {
  const int dir_fd = log->dir_fd;
  // A look first, so that nothing planted in the log's place (a FIFO, a
  // device) is even opened; the check after the open is the one that holds.
  struct stat st {};
  if (fstatat(dir_fd, log->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      refusal(st) != nullptr) {
    *why = refusal(st);
    return -1;
  }
  int fd;
  do {
    // Non-blocking, so that a FIFO slipped in after the look cannot hold
    // the server up in the open.
    fd = openat(dir_fd, log->name.c_str(),
                O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                CONSOLELOG_MODE);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *why = errno == ELOOP ? "it is a symbolic link: refused" : strerror(errno);
    return -1;
  }
  const char *refused = fstat(fd, &st) != 0 ? strerror(errno) : refusal(st);
  if (refused != nullptr) {
    *why = refused;
    (void)close(fd);
    return -1;
  }
  log->fd = fd;
  return 0;
}

int consolelog_open(ConsoleLog *log, const ConsoleLogDir *dir, std::string *why) {
  if (log->path.empty()) return 0;
  log->dir_fd = dir->fd;
  log->parent_fd = dir->parent_fd;
  return open_in_dir(log, why);
}

static void close_log(ConsoleLog *log) {
  if (log->fd >= 0 && close(log->fd) != 0 && errno != EINTR)
    server_log_always("log %s: close: %s", log->path.c_str(), strerror(errno));
  log->fd = -1;
}

void consolelog_close(ConsoleLog *log) {
  close_log(log);
  if (log->own_dir && log->dir_fd >= 0) (void)close(log->dir_fd);
  log->own_dir = 0;
  log->dir_fd = -1;
  log->parent_fd = -1;
}

void consolelog_close_dir(ConsoleLogDir *dir) {
  for (int *fd : {&dir->fd, &dir->parent_fd}) {
    if (*fd >= 0) (void)close(*fd);
    *fd = -1;
  }
}

static void report_dropped(ConsoleLog *log, const std::string &console) {
  if (log->dropped > 0)
    server_log_always("%s: log %s: %llu bytes dropped", console.c_str(),
            log->path.c_str(), log->dropped);
  log->dropped = 0;
  log->failing = 0;
}

static void drop(ConsoleLog *log, const std::string &console, size_t n, const char *why) {
  if (!log->failing)
    server_log_always("%s: log %s: %s; dropping output until it can be written again",
            console.c_str(), log->path.c_str(), why);
  log->failing = 1;
  log->dropped += n;
}

void consolelog_write(ConsoleLog *log, const std::string &console, const uint8_t *bytes, size_t n,
                      const char *mark) {
  if (log->path.empty() || n == 0) return;
  std::string stamp;
  if (log->timestamps) {
    char text[STAMP_MAX];
    stamp_now(text);
    stamp = std::string(text) + (mark != nullptr ? mark : "");
  }
  std::string out;
  stamp_frame(&log->at_line_start, log->timestamps ? stamp.c_str() : nullptr, bytes, n,
                   &out);
  if (log->fd < 0) {
    drop(log, console, out.size(), "not open");
    return;
  }
  ssize_t w;
  do {
    w = write(log->fd, out.data(), out.size());
  } while (w < 0 && errno == EINTR);
  if (w < 0) {
    drop(log, console, out.size(), strerror(errno));
    return;
  }
  if (static_cast<size_t>(w) < out.size()) {
    drop(log, console, out.size() - static_cast<size_t>(w), "short write");
    return;
  }
  if (log->failing) report_dropped(log, console);
}

// The log directory was removed (a directory's link count drops to 0): the
// one of that name in the directory that held it, if any, is used from
// here on, unless it is a symbolic link. A directory merely moved or
// replaced under a path above is not followed: the logs stay where they
// were opened. Returns false with the reason in *why when the log cannot
// be opened there.
static bool renew_dir(ConsoleLog *log, const std::string &console, std::string *why) {
  struct stat st {};
  if (log->dir_fd < 0 || fstat(log->dir_fd, &st) != 0 || st.st_nlink > 0) return true;
  const std::string dir = log->path.substr(0, log->path.size() - log->name.size() - 1);
  std::string parent, name, refused;
  consolelog_split_dir(dir, &parent, &name);
  const int fd = open_dir_in(log->parent_fd, name, &refused);
  if (fd < 0) {
    *why = "log directory " + dir + ": " + refused;
    return false;
  }
  if (log->own_dir) (void)close(log->dir_fd);
  log->dir_fd = fd;
  log->own_dir = 1;
  server_log_always("%s: log directory %s was made anew: logging there", console.c_str(),
                    dir.c_str());
  return true;
}

void consolelog_reopen(ConsoleLog *log, const std::string &console) {
  if (log->path.empty()) return;
  close_log(log);
  if (log->failing) report_dropped(log, console);
  std::string why;
  if (renew_dir(log, console, &why) && open_in_dir(log, &why) == 0) return;
  server_log_always("%s: log %s: cannot reopen: %s; dropping output until the next SIGUSR1",
          console.c_str(), log->path.c_str(), why.c_str());
  log->failing = 1;
}
