#include "client/claim.h"

#include "wire/mac.h"

#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static const char PREFIX[] = "brantel/";

std::string claim_name(const char *ifname, int console, const uint8_t *dest) {
  std::string name = std::string(PREFIX) + ifname + "/" + std::to_string(console) + "/";
  if (dest == nullptr) return name + "any";
  char mac[18];
  mac_format(dest, mac);
  return name + mac;
}

// The name up to its last slash (interface and console), and after it.
static bool split(const std::string &name, std::string *console, std::string *to) {
  const size_t slash = name.rfind('/');
  if (slash == std::string::npos || name.compare(0, sizeof PREFIX - 1, PREFIX) != 0) return false;
  *console = name.substr(0, slash);
  *to = name.substr(slash + 1);
  // A claim made in place of a squatted name carries "~" and a random tag.
  const size_t tag = to->find('~');
  if (tag != std::string::npos) to->erase(tag);
  return true;
}

bool claim_conflicts(const std::string &a, const std::string &b) {
  std::string ca, ta, cb, tb;
  if (!split(a, &ca, &ta) || !split(b, &cb, &tb) || ca != cb) return false;
  return ta == tb || ta == "any" || tb == "any";
}

std::vector<std::string> claim_find_conflicts(const std::string &text, const std::string &ours) {
  std::vector<std::string> found;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    // Num RefCount Protocol Flags Type St Inode Path: the path is the
    // eighth field, an abstract one shown with '@' for its leading NUL.
    // Names of ours hold no blanks (interface names cannot).
    size_t p = at;
    for (int field = 0; field < 7 && p < end; field++) {
      while (p < end && text[p] == ' ') p++;
      while (p < end && text[p] != ' ') p++;
    }
    while (p < end && text[p] == ' ') p++;
    if (p < end && text[p] == '@') {
      const std::string name = text.substr(p + 1, end - p - 1);
      if (name != ours && claim_conflicts(name, ours)) found.push_back(name);
    }
    at = end + 1;
  }
  return found;
}

std::string claim_refusal(const ClientConfig *cfg, const std::string &theirs, long pid) {
  const std::string to = theirs.substr(theirs.rfind('/') + 1);
  return "brantel: console " + std::to_string(cfg->console_number) + " on " + cfg->ifname +
         " is already in use on this host by " +
         (pid > 0 ? "process " + std::to_string(pid) : std::string("another process")) + " (to " +
         (to == "any" ? std::string("any station") : to) + ")\n";
}

static socklen_t abstract_address(const std::string &name, sockaddr_un *addr) {
  memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  const size_t n = name.size() < sizeof addr->sun_path - 1 ? name.size() : sizeof addr->sun_path - 1;
  memcpy(addr->sun_path + 1, name.data(), n);  // sun_path[0] stays NUL: abstract
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

bool claim_holder_counts(bool we_are_root, const ClaimHolder &h) {
  if (!h.known || !h.brantel) return false;
  return !(we_are_root && h.uid != 0);
}

std::string claim_squat_warning(const ClientConfig *cfg, const std::string &theirs,
                                const ClaimHolder &h, int more) {
  std::string who = h.known ? "process " + std::to_string(h.pid) + " (uid " +
                                  std::to_string(h.uid) + (h.exe.empty() ? "" : ", " + h.exe) + ")"
                            : std::string("a socket nobody listens on");
  const char *why = !h.known ? "not brantel" : !h.brantel ? "which is not brantel" : "another user's";
  return "brantel: WARNING: console " + std::to_string(cfg->console_number) + " on " + cfg->ifname +
         ": the claim " + theirs + " is held by " + who + ", " + why + "; ignored" +
         (more > 0 ? " (and " + std::to_string(more) + " more such claims)" : "") + "\n";
}

// Who holds the claim: the credentials of a connection to it, and whether
// the process runs brantel (our own executable, or one named brantel).
static ClaimHolder holder_info(const std::string &name) {
  ClaimHolder h;
  for (int attempt = 0; attempt < 2 && !h.known; attempt++) {
    // A brantel between its bind and its listen: a moment later it listens.
    if (attempt > 0) usleep(50 * 1000);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    sockaddr_un addr;
    const socklen_t len = abstract_address(name, &addr);
    // A full backlog (EAGAIN) gives no credentials: a squatter that never
    // accepts; a brantel's backlog holds thousands of refused clients.
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), len) == 0) {
      ucred cred;
      socklen_t cred_len = sizeof cred;
      if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cred_len) == 0 && cred.pid > 0) {
        h.known = true;
        h.pid = cred.pid;
        h.uid = cred.uid;
      }
    }
    close(fd);
  }
  if (!h.known) return h;
  const std::string exe = "/proc/" + std::to_string(h.pid) + "/exe";
  char path[4096];
  const ssize_t n = readlink(exe.c_str(), path, sizeof path - 1);
  if (n < 0) {
    // Another user's process, as one not root sees it: taken as brantel.
    h.brantel = true;
    return h;
  }
  h.exe.assign(path, static_cast<size_t>(n));
  struct stat theirs, mine;
  if (stat(exe.c_str(), &theirs) == 0 && stat("/proc/self/exe", &mine) == 0 &&
      theirs.st_dev == mine.st_dev && theirs.st_ino == mine.st_ino)
    h.brantel = true;
  std::string base = h.exe.substr(h.exe.rfind('/') + 1);
  const size_t deleted = base.find(" (deleted)");
  if (deleted != std::string::npos) base.erase(deleted);
  if (base == "brantel") h.brantel = true;
  return h;
}

// The process that holds the claim, from the credentials of a connection
// to it; 0 when that cannot be had.
static long holder_of(const std::string &name) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_un addr;
  const socklen_t len = abstract_address(name, &addr);
  long pid = 0;
  if (connect(fd, reinterpret_cast<sockaddr *>(&addr), len) == 0) {
    ucred cred;
    socklen_t cred_len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cred_len) == 0) pid = cred.pid;
  }
  close(fd);
  return pid;
}

static std::string read_proc_net_unix(void) {
  std::string text;
  FILE *f = fopen("/proc/net/unix", "re");
  if (f == nullptr) return text;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
  fclose(f);
  return text;
}

// Whether a claim of this name is held: 1 yes, 0 no, -1 cannot tell.
static int claim_held(const std::string &name) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr;
  const socklen_t len = abstract_address(name, &addr);
  const int got = connect(fd, reinterpret_cast<sockaddr *>(&addr), len);
  const int err = errno;
  close(fd);
  if (got == 0 || err == EAGAIN) return 1;  // EAGAIN: held, its backlog full
  return err == ECONNREFUSED ? 0 : -1;
}

// The claims that conflict with ours, which is bound already. A client of
// one station conflicts only with that station's claim, which the bind
// found, and with the console's claim for any station, which one connect
// finds: it needs no list of every claim. A client for any station does,
// and reads the one in /proc/net/unix.
static std::vector<std::string> conflicting_claims(const std::string &ours, bool one_station) {
  if (one_station) {
    const std::string any = claim_name(g_config.ifname, g_config.console_number, nullptr);
    const int held = claim_held(any);
    // Held by a squatter, the real claim may have a tag: the list tells.
    if (held == 1 && claim_holder_counts(geteuid() == 0, holder_info(any))) return {any};
    if (held == 0) return {};
  }
  return claim_find_conflicts(read_proc_net_unix(), ours);
}

// Of the conflicting claims, the first held by a real brantel (returned),
// while those held by anything else are named in one warning line.
static std::string counting_claim(const std::vector<std::string> &claims) {
  std::string first_squatted;
  ClaimHolder squatter;
  int squatted = 0;
  std::vector<std::string> seen;
  for (const std::string &name : claims) {
    // The list shows a listener's waiting connections under its name too.
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
    seen.push_back(name);
    const ClaimHolder h = holder_info(name);
    if (claim_holder_counts(geteuid() == 0, h)) return name;
    if (squatted++ == 0) {
      first_squatted = name;
      squatter = h;
    }
  }
  if (squatted > 0) {
    fflush(stdout);
    fputs(claim_squat_warning(&g_config, first_squatted, squatter, squatted - 1).c_str(), stderr);
  }
  return "";
}

// Binds the claim's name to fd and listens; 0, or errno.
static int bind_claim(int fd, const std::string &name) {
  sockaddr_un addr;
  const socklen_t len = abstract_address(name, &addr);
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0) return errno;
  return 0;
}

[[noreturn]] static void refuse(int own_fd, const std::string &theirs) {
  const long pid = holder_of(theirs);
  if (own_fd >= 0) close(own_fd);  // our claim goes before we say why
  fflush(stdout);
  fputs(claim_refusal(&g_config, theirs, pid).c_str(), stderr);
  exit(1);
}

int claim_console_or_exit(void) {
  const bool one_station = g_config.have_dest_mac && mac_names_one_station(g_config.dest_mac);
  const std::string ours =
      claim_name(g_config.ifname, g_config.console_number, one_station ? g_config.dest_mac : nullptr);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  std::string bound = ours;
  bool squatted = false;
  int err = bind_claim(fd, ours);
  if (err == EADDRINUSE) {
    if (claim_holder_counts(geteuid() == 0, holder_info(ours))) {
      close(fd);
      refuse(-1, ours);
    }
    // Squatted: our claim takes the name with a tag nobody can guess, so
    // that another brantel still finds it in the list.
    uint64_t tag = 0;
    if (getrandom(&tag, sizeof tag, 0) != sizeof tag) tag = static_cast<uint64_t>(getpid());
    char text[20];
    snprintf(text, sizeof text, "~%016llx", static_cast<unsigned long long>(tag));
    bound = ours + text;
    squatted = true;
    err = bind_claim(fd, bound);
  }
  if (err != 0) {
    close(fd);
    return -1;
  }
  // Listening lets the next client learn who holds the claim. Nobody is
  // ever accepted: a refused client's connection waits in the backlog
  // until it closes.
  if (listen(fd, SOMAXCONN) != 0) {
    close(fd);
    return -1;
  }
  std::vector<std::string> others = conflicting_claims(bound, one_station);
  if (squatted && std::find(others.begin(), others.end(), ours) == others.end())
    others.insert(others.begin(), ours);
  const std::string theirs = counting_claim(others);
  if (!theirs.empty()) refuse(fd, theirs);
  return fd;
}
