/*
 * Starts a benchmark program on pipes or a pseudo-terminal, waits for its readiness text, ends it,
 * and reads its resource use from /proc. A Child carries the pid and the parent's descriptors from
 * child_spawn through child_wait_ready to child_end, which kills, reaps and closes. Usage has to
 * be sampled before child_end, since the /proc entry goes away once the process is reaped.
 * Failures come back as false with a reason in *why, while proc_usage reports them by leaving ok
 * false.
 */
#include "bench/driver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char **environ;

static void close_fd(int *fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// Hands back the slave's path rather than a descriptor, because the child has to open it itself
// after setsid.
static bool open_pty(int *master, std::string *slave, std::string *why) {
  *master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (*master < 0 || grantpt(*master) != 0 || unlockpt(*master) != 0) {
    *why = std::string("pseudo-terminal: ") + strerror(errno);
    return false;
  }
  char name[128];
  if (ptsname_r(*master, name, sizeof name) != 0) {
    *why = "ptsname failed";
    return false;
  }
  *slave = name;
  winsize ws = {24, 80, 0, 0};
  ioctl(*master, TIOCSWINSZ, &ws);
  return true;
}

bool child_spawn(Child *c, const Program &prog, bool pty, std::string *why) {
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  int master = -1;
  std::string slave;
  if (pipe2(err, O_CLOEXEC) != 0) {
    *why = "pipe failed";
    return false;
  }
  if (pty) {
    if (!open_pty(&master, &slave, why)) return false;
  } else if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    *why = "pipe failed";
    return false;
  }
  // execve takes mutable char pointers, so they point into these local copies, which must stay
  // unchanged until the child has called it.
  std::vector<std::string> args = prog.argv;
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  // The program's own variables precede the inherited ones, so a getenv that takes the first match
  // sees them.
  std::vector<std::string> envs = prog.env;
  std::vector<char *> envp;
  for (std::string &e : envs) envp.push_back(&e[0]);
  for (char **e = environ; *e != nullptr; e++) envp.push_back(*e);
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) {
    *why = "fork failed";
    return false;
  }
  if (pid == 0) {
    if (pty) {
      setsid();
      int s = open(slave.c_str(), O_RDWR);  // becomes the controlling terminal
      if (s < 0) _exit(126);
      dup2(s, 0);
      dup2(s, 1);
    } else {
      dup2(in[0], 0);
      dup2(out[1], 1);
    }
    dup2(err[1], 2);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // With the parent's copy of the write end closed, a read of err_fd can report end of file once
  // the child has gone.
  close(err[1]);
  c->pid = pid;
  c->pty = pty;
  c->err_fd = err[0];
  if (pty) {
    c->in_fd = master;
    c->out_fd = master;
  } else {
    close(in[0]);
    close(out[1]);
    c->in_fd = in[1];
    c->out_fd = out[0];
  }
  return true;
}

bool child_wait_ready(Child *c, const std::string &ready, int timeout_ms, std::string *why) {
  std::string seen;
  int64_t deadline = now_ns() + static_cast<int64_t>(timeout_ms) * 1000000;
  // The text is sought in everything read so far, so it may arrive split over several reads; an
  // empty one succeeds at once.
  while (seen.find(ready) == std::string::npos) {
    int64_t left = (deadline - now_ns()) / 1000000;
    pollfd pfd = {c->err_fd, POLLIN, 0};
    // The extra millisecond makes up for the division: with 0.4 ms remaining, left is 0 and poll
    // waits 1 ms instead of spinning.
    int r = left < 0 ? 0 : poll(&pfd, 1, static_cast<int>(left) + 1);
    if (r < 0 && errno == EINTR) continue;
    char buf[512];
    ssize_t n = r > 0 ? read(c->err_fd, buf, sizeof buf) : 0;
    // Timeout, poll error, read error and end of file all end up here.
    if (n <= 0) {
      *why = "no \"" + ready + "\" (pid " + std::to_string(c->pid) + "), stderr: " + seen;
      return false;
    }
    seen.append(buf, static_cast<size_t>(n));
  }
  return true;
}

void child_end(Child *c) {
  if (c->pid > 0) {
    kill(c->pid, SIGKILL);
    int status;
    while (waitpid(c->pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  c->pid = -1;
  // On a pseudo-terminal both fields hold the master, which must be closed only once.
  if (c->out_fd == c->in_fd) c->out_fd = -1;
  close_fd(&c->in_fd);
  close_fd(&c->out_fd);
  close_fd(&c->err_fd);
}

static std::string slurp(const std::string &path) {
  std::string text;
  FILE *f = fopen(path.c_str(), "re");
  if (f == nullptr) return text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  return text;
}

// The number follows the name directly, with strtoull skipping the blanks between; a missing field
// counts as 0.
static uint64_t status_field(const std::string &status, const char *name) {
  size_t at = status.find(name);
  if (at == std::string::npos) return 0;
  return strtoull(status.c_str() + at + strlen(name), nullptr, 10);
}

ProcUsage proc_usage(pid_t pid) {
  ProcUsage u;
  std::string base = "/proc/" + std::to_string(pid);
  std::string status = slurp(base + "/status");
  std::string stat = slurp(base + "/stat");
  std::string sched = slurp(base + "/schedstat");
  if (status.empty() || stat.empty()) return u;
  // The leading newline keeps the first name from matching inside "nonvoluntary_ctxt_switches:".
  u.ctxt_switches = status_field(status, "\nvoluntary_ctxt_switches:") +
                    status_field(status, "\nnonvoluntary_ctxt_switches:");
  u.hwm_kib = static_cast<long>(status_field(status, "\nVmHWM:"));
  // Fields after the command name, which ends at the last ')': utime and
  // stime are the 12th and 13th of them.
  size_t close_paren = stat.rfind(')');
  if (close_paren == std::string::npos) return u;
  const char *p = stat.c_str() + close_paren + 2;
  unsigned long long utime = 0, stime = 0;
  if (sscanf(p, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
    return u;
  u.ticks = utime + stime;
  unsigned long long run = 0, wait = 0, slices = 0;
  // An unreadable schedstat leaves cpu_ns and timeslices at 0 and the result still ok.
  if (sscanf(sched.c_str(), "%llu %llu %llu", &run, &wait, &slices) == 3) {
    u.cpu_ns = run;
    u.timeslices = slices;
  }
  u.ok = true;
  return u;
}
