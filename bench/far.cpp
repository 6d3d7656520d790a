// The far side: a second network namespace inside the driver's, joined to
// it by one veth pair (bt2 here, bp2 there) that carries IPv4 as well. Every
// server the comparisons run (brantel-server, sshd, socat's listener, the
// bare relay's sending end) runs there and every client here, so that all
// of them cross the same veth pair between two namespaces.
#include "bench/driver.h"

#include "testkit/netns.h"
#include "testkit/text.h"

#include <dirent.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

// -1 means that there is no holder. far_start stores fork's result here even when it failed, so
// far_stop sends a signal only for a value above 0: kill(-1) would reach every process the driver
// may signal.
pid_t g_holder = -1;     // a process that only keeps the namespace alive
std::string g_ns_path;   // /proc/HOLDER/ns/net
// far_cpu_ns compares this inode with that of each process's /proc/PID/ns/net to tell who runs in
// the far namespace.
ino_t g_ns_inode = 0;

bool far_ip(const std::vector<std::string> &args, std::string *why) {
  std::vector<std::string> argv = {"/usr/bin/nsenter", "--net=" + g_ns_path, "ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  if (program_run_ms(argv) >= 0) return true;
  *why = "ip " + args[0] + " " + args[1] + " in the far namespace failed";
  return false;
}

}  // namespace

bool far_start(std::string *why) {
  int ready[2];
  if (pipe(ready) != 0) {
    *why = "pipe: " + std::string(strerror(errno));
    return false;
  }
  g_holder = fork();
  if (g_holder < 0) {
    *why = "fork: " + std::string(strerror(errno));
    return false;
  }
  if (g_holder == 0) {
    // A driver that ends without far_stop takes the holder with it, so nothing keeps the namespace
    // alive.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The byte goes out after unshare has returned. Until then /proc/HOLDER/ns/net still names the
    // driver's own namespace, and far_start must not record that one.
    const char ok = unshare(CLONE_NEWNET) == 0 ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    for (;;) pause();
  }
  // With the parent's copy of the write end closed, a child that dies before writing gives end of
  // file here instead of a read that waits for ever.
  close(ready[1]);
  char ok = 'n';
  const bool made = read(ready[0], &ok, 1) == 1 && ok == 'y';
  close(ready[0]);
  if (!made) {
    *why = "unshare(CLONE_NEWNET) for the far side failed";
    return false;
  }
  g_ns_path = "/proc/" + std::to_string(g_holder) + "/ns/net";
  struct stat st;
  if (stat(g_ns_path.c_str(), &st) != 0) {
    *why = g_ns_path + ": " + strerror(errno);
    return false;
  }
  g_ns_inode = st.st_ino;
  VethOptions v;
  v.client_if = FAR_LINK.client_if;
  v.peer_if = FAR_LINK.peer_if;
  v.client_mac = FAR_LINK.client_mac;
  v.peer_mac = FAR_LINK.peer_mac;
  // Moving an interface to another namespace takes it down and drops its addresses, so the peer is
  // configured and set up only after the move.
  v.peer_up = false;
  KitResult k = netns_make_veth(v);
  if (!k.ok || !(k = netns_ip({"addr", "add", std::string(FAR_CLIENT_IP) + "/24", "dev",
                               FAR_LINK.client_if})).ok ||
      !(k = netns_ip({"link", "set", "dev", FAR_LINK.peer_if, "netns",
                      std::to_string(g_holder)})).ok) {
    *why = k.why;
    return false;
  }
  const bool up =
      program_run_ms({"/usr/bin/nsenter", "--net=" + g_ns_path, "/sbin/sysctl", "-q", "-w",
                      "net.ipv6.conf.all.disable_ipv6=1"}) >= 0 &&
      far_ip({"link", "set", "dev", "lo", "up"}, why) &&
      far_ip({"addr", "add", std::string(FAR_SERVER_IP) + "/24", "dev", FAR_LINK.peer_if}, why) &&
      far_ip({"link", "set", "dev", FAR_LINK.peer_if, "up"}, why);
  // far_ip writes its own reason, so an empty one means that sysctl failed. This relies on the
  // caller passing an empty string.
  if (!up) {
    if (why->empty()) *why = "sysctl in the far namespace failed";
    return false;
  }
  if (!(k = netns_link_wait_running(FAR_LINK.client_if, 5000)).ok) {
    *why = k.why;
    return false;
  }
  return true;
}

void far_stop(void) {
  if (g_holder > 0) {
    kill(g_holder, SIGKILL);
    waitpid(g_holder, nullptr, 0);
  }
  g_holder = -1;
}

// Needs g_ns_path from far_start. The rest of the Program stays as it was.
Program far(Program p) {
  p.argv.insert(p.argv.begin(), {"/usr/bin/nsenter", "--net=" + g_ns_path});
  return p;
}

uint64_t far_cpu_ns(const std::string &comm) {
  uint64_t sum = 0;
  DIR *d = opendir("/proc");
  if (d == nullptr) return 0;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const std::string base = std::string("/proc/") + e->d_name;
    struct stat st;
    if (stat((base + "/ns/net").c_str(), &st) != 0 || st.st_ino != g_ns_inode) continue;
    std::string name = file_text(base + "/comm");
    // A prefix match, which also copes with the newline that ends comm: "sshd" matches
    // "sshd-session" too.
    if (name.compare(0, comm.size(), comm) != 0) continue;
    unsigned long long run = 0;
    if (sscanf(file_text(base + "/schedstat").c_str(), "%llu", &run) == 1) sum += run;
  }
  closedir(d);
  return sum;
}
