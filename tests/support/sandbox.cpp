#include "tests/support/sandbox.h"

#include "tests/support/peer.h"
#include "tests/support/proc.h"

#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

const uint8_t SANDBOX_CLIENT_MAC[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const uint8_t SANDBOX_PEER_MAC[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0a};

namespace {

bool g_ready = false;
std::string g_failure = "the namespace was not entered";

bool write_file(const char *path, const std::string &text, std::string *why) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    *why = std::string("open ") + path + ": " + strerror(errno);
    return false;
  }
  ssize_t n = write(fd, text.data(), text.size());
  int e = errno;
  close(fd);
  if (n != static_cast<ssize_t>(text.size())) {
    *why = std::string("write ") + path + ": " + (n < 0 ? strerror(e) : "short write");
    return false;
  }
  return true;
}

// ifreq-based flag access on an ordinary datagram socket of the namespace.
int flags_request(const std::string &name, unsigned long request, short *flags) {
  if (name.size() >= IFNAMSIZ) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  ifreq ifr{};
  memcpy(ifr.ifr_name, name.c_str(), name.size());
  ifr.ifr_flags = *flags;
  int r = ioctl(fd, request, &ifr);
  int e = errno;
  close(fd);
  errno = e;
  if (r == 0) *flags = ifr.ifr_flags;
  return r;
}

std::string find_ip(void) {
  for (const char *path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
    if (access(path, X_OK) == 0) return path;
  return "";
}

}  // namespace

void sandbox_enter(void) {
  std::string why;
  if (getuid() == 0) {
    if (unshare(CLONE_NEWNET) != 0) {
      g_failure = std::string("unshare(CLONE_NEWNET): ") + strerror(errno);
      return;
    }
  } else {
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      g_failure = std::string("unshare(CLONE_NEWUSER|CLONE_NEWNET): ") + strerror(errno);
      return;
    }
    if (!write_file("/proc/self/setgroups", "deny", &why) ||
        !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1", &why) ||
        !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1", &why)) {
      // The network namespace is ours already, but without the mapping we
      // cannot configure it.
      g_failure = why;
      return;
    }
  }
  short flags = 0;
  if (flags_request("lo", SIOCGIFFLAGS, &flags) != 0) {
    g_failure = std::string("SIOCGIFFLAGS lo: ") + strerror(errno);
    return;
  }
  flags = static_cast<short>(flags | IFF_UP);
  if (flags_request("lo", SIOCSIFFLAGS, &flags) != 0) {
    g_failure = std::string("SIOCSIFFLAGS lo: ") + strerror(errno);
    return;
  }
  // Keep IPv6 neighbour discovery from chattering on the test links. The
  // peer filters by EtherType anyway, so a failure here does not matter.
  write_file("/proc/sys/net/ipv6/conf/default/disable_ipv6", "1", &why);
  g_ready = true;
  g_failure.clear();
}

bool sandbox_ready(void) { return g_ready; }

const std::string &sandbox_failure(void) { return g_failure; }

bool sandbox_required(void) {
  const char *v = getenv("BRANTEL_REQUIRE_SANDBOX");
  return v != nullptr && strcmp(v, "1") == 0;
}

testing::AssertionResult sandbox_ip(const std::vector<std::string> &args) {
  if (!g_ready) return testing::AssertionFailure() << "refused outside the sandbox: " << g_failure;
  std::string ip = find_ip();
  if (ip.empty()) return testing::AssertionFailure() << "iproute2's ip not found";
  Proc p;
  testing::AssertionResult r = proc_spawn(&p, ip, args);
  if (!r) return r;
  proc_close_stdin(&p);
  int code = -1;
  r = proc_wait_exit(&p, 10000, &code);
  std::string line = "ip";
  for (const std::string &a : args) line += " " + a;
  if (!r) return testing::AssertionFailure() << line << ": " << r.message();
  if (code != 0)
    return testing::AssertionFailure() << line << ": exit status " << code << "\n" << p.out << p.err;
  return testing::AssertionSuccess();
}

testing::AssertionResult sandbox_make_veth(const VethOptions &opt) {
  if (!g_ready) return testing::AssertionFailure() << "refused outside the sandbox: " << g_failure;
  for (const std::string &name : {opt.client_if, opt.peer_if})
    if (sandbox_link_flags(name) >= 0) {
      testing::AssertionResult r = sandbox_link_delete(name);
      if (!r) return r;
    }
  std::vector<std::string> client = {opt.client_if, "address", mac_text(SANDBOX_CLIENT_MAC)};
  std::vector<std::string> peer = {opt.peer_if, "address", mac_text(SANDBOX_PEER_MAC)};
  if (opt.mtu > 0) {
    for (auto *end : {&client, &peer}) {
      end->push_back("mtu");
      end->push_back(std::to_string(opt.mtu));
    }
  }
  std::vector<std::string> args = {"link", "add", "name"};
  args.insert(args.end(), client.begin(), client.end());
  args.insert(args.end(), {"type", "veth", "peer", "name"});
  args.insert(args.end(), peer.begin(), peer.end());
  testing::AssertionResult r = sandbox_ip(args);
  if (!r) return r;
  if (opt.client_up && !(r = sandbox_link_set_up(opt.client_if, true))) return r;
  if (opt.peer_up && !(r = sandbox_link_set_up(opt.peer_if, true))) return r;
  if (opt.client_up && opt.peer_up) {
    if (!(r = sandbox_link_wait_running(opt.client_if, 5000))) return r;
    if (!(r = sandbox_link_wait_running(opt.peer_if, 5000))) return r;
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult sandbox_link_delete(const std::string &name) {
  return sandbox_ip({"link", "del", "dev", name});
}

testing::AssertionResult sandbox_link_set_up(const std::string &name, bool up) {
  return sandbox_ip({"link", "set", "dev", name, up ? "up" : "down"});
}

int sandbox_link_flags(const std::string &name) {
  if (!g_ready) {
    errno = EPERM;
    return -1;
  }
  short flags = 0;
  if (flags_request(name, SIOCGIFFLAGS, &flags) != 0) return -1;
  return static_cast<unsigned short>(flags);
}

testing::AssertionResult sandbox_link_wait_running(const std::string &name, int timeout_ms) {
  int flags = -1;
  for (int waited = 0;; waited += 10) {
    flags = sandbox_link_flags(name);
    if (flags >= 0 && (flags & IFF_RUNNING)) return testing::AssertionSuccess();
    if (waited >= timeout_ms) break;
    usleep(10000);
  }
  if (flags < 0) return testing::AssertionFailure() << name << ": " << strerror(errno);
  return testing::AssertionFailure() << name << " not running after " << timeout_ms
                                     << " ms (flags 0x" << std::hex << flags << ")";
}

void SandboxTest::SetUp() {
  SANDBOX_REQUIRE();
  if (make_veth) {
    ASSERT_TRUE(sandbox_make_veth(veth));
    return;
  }
  // Several tests may share one process, and so one namespace.
  for (const std::string &name : {veth.client_if, veth.peer_if})
    if (sandbox_link_flags(name) >= 0) {
      ASSERT_TRUE(sandbox_link_delete(name));
    }
}

void SandboxTest::TearDown() { proc_kill_all(); }
