// The programs under test: starting them on testkit's children, and what
// the kernel counts for them (processor time, memory, socket drops).
#include "bench/driver.h"
#include "testkit/text.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <linux/netlink.h>
#include <linux/packet_diag.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

// prog.argv must not be empty: its first entry is the program and the rest are its arguments.
// Stderr is always piped, since program_start looks there for the ready text.
bool program_spawn(Child *c, const Program &prog, bool pty, std::string *why) {
  ChildOptions opt;
  opt.pty = pty;
  opt.stderr_pipe = true;
  opt.env = prog.env;
  std::vector<std::string> args(prog.argv.begin() + 1, prog.argv.end());
  KitResult r = child_spawn(c, prog.argv[0], args, opt);
  if (!r.ok) *why = prog.label + ": " + r.why;
  return r.ok;
}

// With a ready text, returns once it appears on stderr, waiting up to 5 seconds; with an empty
// one, returns straight after the spawn. A child that never gets ready is killed here.
bool program_start(Child *c, const Program &prog, bool pty, std::string *why) {
  if (!program_spawn(c, prog, pty, why)) return false;
  if (prog.ready.empty()) return true;
  KitResult r = child_wait_for(c, CHILD_STDERR, prog.ready, 5000);
  if (r.ok) return true;
  child_kill(c);
  *why = prog.label + ": " + r.why;
  return false;
}

// Callers start name with a newline, so "voluntary_ctxt_switches:" cannot match inside the
// "nonvoluntary" line. strtoull skips the blanks and stops at a unit such as kB; a missing field
// gives 0.
static uint64_t status_field(const std::string &status, const char *name) {
  size_t at = status.find(name);
  if (at == std::string::npos) return 0;
  return strtoull(status.c_str() + at + strlen(name), nullptr, 10);
}

// Processor time, time slices and switches summed over the process's
// threads (a server of several workers has one per worker): /proc/PID's own
// schedstat and switch counts are its first thread's alone.
ProcUsage proc_usage(pid_t pid) {
  ProcUsage u;
  std::string base = "/proc/" + std::to_string(pid);
  std::string status = file_text(base + "/status");
  std::string stat = file_text(base + "/stat");
  if (status.empty() || stat.empty()) return u;
  u.hwm_kib = static_cast<long>(status_field(status, "\nVmHWM:"));
  long ticks = child_stat_cpu_ticks(stat);
  if (ticks < 0) return u;
  u.ticks = static_cast<uint64_t>(ticks);
  DIR *d = opendir((base + "/task").c_str());
  if (d == nullptr) return u;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string task = base + "/task/" + e->d_name;
    const std::string st = file_text(task + "/status");
    u.ctxt_switches += status_field(st, "\nvoluntary_ctxt_switches:") +
                       status_field(st, "\nnonvoluntary_ctxt_switches:");
    unsigned long long run = 0, wait = 0, slices = 0;
    if (sscanf(file_text(task + "/schedstat").c_str(), "%llu %llu %llu", &run, &wait, &slices) == 3) {
      u.cpu_ns += run;
      u.timeslices += slices;
    }
  }
  closedir(d);
  u.ok = true;
  return u;
}

// Socket inodes held by a process, from the links in /proc/PID/fd.
static std::set<unsigned> socket_inodes(pid_t pid) {
  std::set<unsigned> inodes;
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return inodes;
  while (dirent *e = readdir(d)) {
    char target[64];
    std::string path = dir + "/" + e->d_name;
    // readlink adds no NUL, hence the spare byte. The entries "." and ".." are not links, so they
    // fail here and are skipped.
    ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    unsigned ino = 0;
    // A link reading "socket:[4711]" yields 4711; files and pipes do not match.
    if (sscanf(target, "socket:[%u]", &ino) == 1) inodes.insert(ino);
  }
  closedir(d);
  return inodes;
}

// Asks the kernel for its packet sockets over netlink and keeps those whose inode the process
// holds. known is set only when one of them reports its memory figures.
SockStats sockstats_of(pid_t pid) {
  SockStats st;
  std::set<unsigned> mine = socket_inodes(pid);
  int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return st;
  struct {
    nlmsghdr nlh;
    packet_diag_req req;
  } msg;
  memset(&msg, 0, sizeof msg);
  msg.nlh.nlmsg_len = sizeof msg;
  msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.nlh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  msg.req.sdiag_family = AF_PACKET;
  msg.req.pdiag_show = PACKET_SHOW_MEMINFO;
  if (send(fd, &msg, sizeof msg, 0) != static_cast<ssize_t>(sizeof msg)) {
    close(fd);
    return st;
  }
  // Aligned because the bytes are read in place as netlink headers.
  alignas(nlmsghdr) char buf[16384];
  // One dump may span several datagrams, so reading goes on until the kernel sends DONE or an
  // error.
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    int left = static_cast<int>(n);
    for (nlmsghdr *h = reinterpret_cast<nlmsghdr *>(buf); NLMSG_OK(h, left);
         h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
        close(fd);
        return st;
      }
      auto *m = static_cast<packet_diag_msg *>(NLMSG_DATA(h));
      if (mine.count(m->pdiag_ino) == 0) continue;
      // What remains of the message after its header and fixed part is the attribute list.
      int alen = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *m));
      for (rtattr *a = reinterpret_cast<rtattr *>(m + 1); RTA_OK(a, alen);
           a = RTA_NEXT(a, alen)) {
        if (a->rta_type != PACKET_DIAG_MEMINFO) continue;
        // The array must reach the drops entry: index SK_MEMINFO_DROPS needs that many words plus
        // one.
        if (RTA_PAYLOAD(a) < sizeof(uint32_t) * (SK_MEMINFO_DROPS + 1)) continue;
        const auto *v = static_cast<const uint32_t *>(RTA_DATA(a));
        st.known = true;
        // Drops add up over the process's sockets, while rcvbuf keeps the last one seen.
        st.drops += v[SK_MEMINFO_DROPS];
        st.rcvbuf = v[SK_MEMINFO_RCVBUF];
      }
    }
  }
  close(fd);
  return st;
}

// Wall time from spawn to exit in milliseconds, or -1 if the program could not be started, died by
// a signal or exited nonzero. posix_spawn does not search PATH, so argv[0] must be a path.
double program_run_ms(const std::vector<std::string> &argv) {
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const int64_t t0 = clock_now_ns();
  pid_t pid = -1;
  int status = 0;
  const bool ok = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) == 0 &&
                  waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
                  WEXITSTATUS(status) == 0;
  const int64_t t1 = clock_now_ns();
  posix_spawn_file_actions_destroy(&fa);
  return ok ? static_cast<double>(t1 - t0) / 1e6 : -1;
}
