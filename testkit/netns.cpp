/*
 * Puts the caller into a network namespace of its own and sets up links there by running the ip
 * program. netns_enter comes first: it sets g_ready once everything needed has worked, and until
 * then the link functions refuse, so they cannot alter the host's interfaces. g_failure keeps the
 * reason for a refusal. Changes go through netns_ip as child processes, while flags are read
 * directly with an ioctl.
 */
#include "testkit/netns.h"

#include "testkit/child.h"
#include "testkit/text.h"

#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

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
  // The proc files written here take their value in a single write, so a partial one counts as
  // failure and is not continued.
  if (n != static_cast<ssize_t>(text.size())) {
    *why = std::string("write ") + path + ": " + (n < 0 ? strerror(e) : "short write");
    return false;
  }
  return true;
}

// ifreq-based flag access on an ordinary datagram socket of the namespace.
int flags_request(const std::string &name, unsigned long request, short *flags) {
  // IFNAMSIZ is 16 and includes the terminating null, so 15 characters is the longest name. The
  // null itself comes from the zeroed ifr.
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
  // The callers build their messages from errno, which close may have changed.
  errno = e;
  if (r == 0) *flags = ifr.ifr_flags;
  return r;
}

std::string find_ip(void) {
  for (const char *path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
    if (access(path, X_OK) == 0) return path;
  return "";
}

std::string enter(void) {
  std::string why;
  if (getuid() == 0) {
    if (unshare(CLONE_NEWNET) != 0) return std::string("unshare(CLONE_NEWNET): ") + strerror(errno);
  } else {
    // The ids are read before unshare: in the new user namespace they show as the overflow id
    // until the maps are written.
    uid_t uid = getuid();
    gid_t gid = getgid();
    // Fails in a process with several threads, so it has to come before any are started. For uid
    // 1000 the map reads "0 1000 1": root inside is that one user outside. An unprivileged process
    // may write gid_map only once setgroups says deny, hence the order of the writes.
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
      return std::string("unshare(CLONE_NEWUSER|CLONE_NEWNET): ") + strerror(errno);
    // The network namespace is ours already, but without the mapping we
    // cannot configure it.
    if (!write_file("/proc/self/setgroups", "deny", &why) ||
        !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1", &why) ||
        !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1", &why))
      return why;
  }
  short flags = 0;
  if (flags_request("lo", SIOCGIFFLAGS, &flags) != 0)
    return std::string("SIOCGIFFLAGS lo: ") + strerror(errno);
  // A new namespace has its loopback down. The flags just read are sent back with IFF_UP added, so
  // the others keep their values.
  flags = static_cast<short>(flags | IFF_UP);
  if (flags_request("lo", SIOCSIFFLAGS, &flags) != 0)
    return std::string("SIOCSIFFLAGS lo: ") + strerror(errno);
  // Keep IPv6 neighbour discovery from chattering on the links. A station
  // filters by EtherType anyway, so a failure here does not matter.
  write_file("/proc/sys/net/ipv6/conf/default/disable_ipv6", "1", &why);
  return "";
}

}  // namespace

KitResult netns_enter(void) {
  if (g_ready) return kit_ok();
  std::string why = enter();
  if (!why.empty()) {
    g_failure = why;
    return kit_fail(why);
  }
  g_ready = true;
  g_failure.clear();
  return kit_ok();
}

bool netns_ready(void) { return g_ready; }

const std::string &netns_failure(void) { return g_failure; }

KitResult netns_ip(const std::vector<std::string> &args) {
  if (!g_ready) return kit_fail("refused outside the sandbox: " + g_failure);
  std::string ip = find_ip();
  if (ip.empty()) return kit_fail("iproute2's ip not found");
  // On an early return the destructor kills and reaps ip if it still runs.
  Child c;
  KitResult r = child_spawn(&c, ip, args);
  if (!r.ok) return r;
  child_close_stdin(&c);
  int code = -1;
  r = child_wait_exit(&c, 10000, &code);
  std::string line = "ip";
  for (const std::string &a : args) line += " " + a;
  if (!r.ok) return kit_fail(line + ": " + r.why);
  if (code != 0) return kit_fail(line + ": exit status " + std::to_string(code) + "\n" + c.out + c.err);
  return kit_ok();
}

KitResult netns_make_veth(const VethOptions &opt) {
  if (!g_ready) return kit_fail("refused outside the sandbox: " + g_failure);
  // Links left from an earlier call are removed first. Deleting one end of a veth pair removes the
  // other too, so the second name is looked up only after the first deletion.
  for (const std::string &name : {opt.client_if, opt.peer_if})
    if (netns_link_flags(name) >= 0) {
      KitResult r = netns_link_delete(name);
      if (!r.ok) return r;
    }
  // Each list begins with the interface name because it is placed right after the word "name".
  // With an mtu of 1400 the command becomes: link add name A address M mtu 1400 type veth peer
  // name B address N mtu 1400.
  std::vector<std::string> client = {opt.client_if, "address", mac_text(opt.client_mac)};
  std::vector<std::string> peer = {opt.peer_if, "address", mac_text(opt.peer_mac)};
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
  KitResult r = netns_ip(args);
  if (!r.ok) return r;
  if (opt.client_up && !(r = netns_link_set_up(opt.client_if, true)).ok) return r;
  if (opt.peer_up && !(r = netns_link_set_up(opt.peer_if, true)).ok) return r;
  // A veth end is running only while its peer is up as well, so with one end left down the wait
  // would run to its timeout.
  if (opt.client_up && opt.peer_up) {
    if (!(r = netns_link_wait_running(opt.client_if, 5000)).ok) return r;
    if (!(r = netns_link_wait_running(opt.peer_if, 5000)).ok) return r;
  }
  return kit_ok();
}

KitResult netns_link_delete(const std::string &name) {
  return netns_ip({"link", "del", "dev", name});
}

KitResult netns_link_set_up(const std::string &name, bool up) {
  return netns_ip({"link", "set", "dev", name, up ? "up" : "down"});
}

int netns_link_flags(const std::string &name) {
  if (!g_ready) {
    errno = EPERM;
    return -1;
  }
  short flags = 0;
  if (flags_request(name, SIOCGIFFLAGS, &flags) != 0) return -1;
  // Widened through unsigned short because a flag in bit 15 makes the short negative, which would
  // look like a failure: 0x9043 has to come back as 36931.
  return static_cast<unsigned short>(flags);
}

KitResult netns_link_wait_running(const std::string &name, int timeout_ms) {
  int flags = -1;
  // Time is counted in sleeps of 10 ms, not read from a clock. A timeout of 5000 gives up to 501
  // looks with 500 sleeps between them, and a timeout of 0 still looks once.
  for (int waited = 0;; waited += 10) {
    flags = netns_link_flags(name);
    if (flags >= 0 && (flags & IFF_RUNNING)) return kit_ok();
    if (waited >= timeout_ms) break;
    usleep(10000);
  }
  // errno is still that of the last look, since the loop ends right after it without another call.
  if (flags < 0) return kit_fail(name + ": " + strerror(errno));
  char hex[16];
  snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(flags));
  return kit_fail(name + " not running after " + std::to_string(timeout_ms) + " ms (flags 0x" +
                  hex + ")");
}
