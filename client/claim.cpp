#include "client/claim.h"

#include "wire/mac.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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
    if (held == 1) return {any};
    if (held == 0) return {};
  }
  return claim_find_conflicts(read_proc_net_unix(), ours);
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
  sockaddr_un addr;
  const socklen_t len = abstract_address(ours, &addr);
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0) {
    const int err = errno;
    close(fd);
    if (err == EADDRINUSE) refuse(-1, ours);
    return -1;
  }
  // Listening lets the next client learn who holds the claim. Nobody is
  // ever accepted: a refused client's connection waits in the backlog
  // until it closes.
  if (listen(fd, SOMAXCONN) != 0) {
    close(fd);
    return -1;
  }
  const std::vector<std::string> others = conflicting_claims(ours, one_station);
  if (!others.empty()) refuse(fd, others.front());
  return fd;
}
