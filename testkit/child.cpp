/*
 * Runs programs on pipes or a pseudo-terminal and gathers what they print while the caller waits.
 * child_spawn prepares argv and environment, then forks through spawn_on_pty or spawn_on_pipes,
 * which record the pid and descriptors in the Child. The waiting calls are built on two steps:
 * pump_once polls and drains the streams into out and err, and reap collects the exit status. A
 * started child stays in g_children until it is reaped, which is how child_kill_all finds it. That
 * list is shared without a lock, so use from several threads needs its own ordering.
 */
#include "testkit/child.h"

#include "plumbing/clock.h"
#include "testkit/text.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace {

// Every record with a live process, so a caller that ends early leaves none.
std::vector<Child *> g_children;

// Does nothing for a record not in the list, so the destructor may call it again after reap
// already has.
void unregister(Child *p) {
  g_children.erase(std::remove(g_children.begin(), g_children.end(), p), g_children.end());
}

// Clamped at 0 because poll takes a negative timeout as "wait forever": a deadline of 5000 looked
// at when the clock says 5200 gives 0, not -200.
int remaining_ms(long long deadline) {
  long long left = deadline - clock_now_ms();
  return left > 0 ? static_cast<int>(left) : 0;
}

void close_fd(int *fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// Only async-signal-safe calls from here on: the child between fork and exec.
void child_fail(const char *what) {
  const char *reason = strerror(errno);
  ssize_t r = write(2, what, strlen(what));
  r = write(2, ": ", 2);
  r = write(2, reason, strlen(reason));
  r = write(2, "\n", 1);
  (void)r;
  // _exit, not exit: the parent's exit handlers and unflushed stdio buffers were copied by the
  // fork and must not run or be written here.
  _exit(127);
}

// The running process keeps its permitted and effective sets; execve computes new ones from the
// sets changed here, so the loss shows in the program started.
void child_drop_capability(int cap) {
  if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) child_fail("PR_CAPBSET_DROP");
  // EINVAL comes from a kernel that has no ambient set, where there is nothing to clear.
  if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
    child_fail("PR_CAP_AMBIENT");
  __user_cap_header_struct hdr{};
  hdr.version = _LINUX_CAPABILITY_VERSION_3;
  hdr.pid = 0;
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &hdr, data) != 0) child_fail("capget");
  // The sets are arrays of 32-bit words: CAP_NET_ADMIN is 12, so it is bit 12 of word 0. The
  // capget before keeps the other bits as they were.
  data[CAP_TO_INDEX(cap)].inheritable &= ~CAP_TO_MASK(cap);
  if (syscall(SYS_capset, &hdr, data) != 0) child_fail("capset");
}

[[noreturn]] void child_exec(char *const *argv, char *const *envp, const ChildOptions &opt) {
  // The parent may ignore SIGPIPE (the test main does); an ignored signal
  // would stay ignored across exec.
  signal(SIGPIPE, SIG_DFL);
  // The blocked-signal mask also survives exec; a signal the parent had blocked would never reach
  // the new program.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (opt.drop_net_admin) child_drop_capability(CAP_NET_ADMIN);
  if (opt.drop_net_raw) child_drop_capability(CAP_NET_RAW);
  execve(argv[0], argv, envp);
  child_fail(argv[0]);
  _exit(127);
}

// The caller's environment with opt.env added; an added entry replaces a
// variable of the same name. Built before the fork: the child may not
// allocate.
std::vector<std::string> environment_with(const std::vector<std::string> &added) {
  std::vector<std::string> env;
  for (char **e = environ; *e != nullptr; e++) {
    std::string entry = *e;
    size_t eq = entry.find('=');
    // The comparison includes the '=': for "HOME=/root" eq is 4 and five characters must match, so
    // an added "HOMEDIR=/x" does not replace it. An entry without '=' is kept.
    bool replaced = eq != std::string::npos &&
                    std::any_of(added.begin(), added.end(), [&](const std::string &a) {
                      return a.compare(0, eq + 1, entry, 0, eq + 1) == 0;
                    });
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), added.begin(), added.end());
  return env;
}

// The result points into the strings of *words and ends with the null that execve needs. It is
// valid while *words lives unchanged, so finish the list first.
std::vector<char *> pointers(std::vector<std::string> *words) {
  std::vector<char *> p;
  for (std::string &w : *words) p.push_back(&w[0]);
  p.push_back(nullptr);
  return p;
}

bool set_cloexec(int fd) {
  int flags = fcntl(fd, F_GETFD);
  return flags >= 0 && fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

// Reads what is available on fd into *buf; marks *eof at end of file. On a
// terminal's master, EIO means the child side is closed: end of file too.
void drain_fd(int fd, std::string *buf, bool *eof) {
  char chunk[4096];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
      buf->append(chunk, static_cast<size_t>(n));
      // A short read means the descriptor is empty for now, and a later poll reports what follows.
      // 5000 waiting bytes in a pipe take two reads, 4096 and 904; after a full chunk the next
      // read may find nothing, so fd must not block.
      if (static_cast<size_t>(n) < sizeof chunk) return;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    *eof = true;
    return;
  }
}

// Waits up to timeout_ms for output and collects it. Returns false when
// there is nothing left to wait for (both streams ended).
bool pump_once(Child *p, int timeout_ms) {
  pollfd fds[2];
  int n = 0;
  // A stream that has ended is left out, because poll would report its hangup at once every time
  // and the waits would spin.
  if (p->out_fd >= 0 && !p->out_eof) fds[n++] = {p->out_fd, POLLIN, 0};
  if (p->err_fd >= 0 && !p->err_eof) fds[n++] = {p->err_fd, POLLIN, 0};
  if (n == 0) return false;
  int r = poll(fds, static_cast<nfds_t>(n), timeout_ms);
  // A timeout and an interrupted poll both count as "still something to wait for"; the callers
  // check their own deadline.
  if (r <= 0) return true;
  for (int i = 0; i < n; i++) {
    // Any event leads to a read, not just POLLIN: a hangup without data has to reach drain_fd to
    // be noted as end of file.
    if (fds[i].revents == 0) continue;
    if (fds[i].fd == p->out_fd)
      drain_fd(p->out_fd, &p->out, &p->out_eof);
    else
      drain_fd(p->err_fd, &p->err, &p->err_eof);
  }
  return true;
}

// With WNOHANG this is a quick look (waitpid gives 0 while the child runs), with 0 it blocks. Once
// exited is set waitpid is not called again, since the pid may by then belong to another process.
bool reap(Child *p, int flags) {
  if (p->pid < 0 || p->exited) return p->exited;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(p->pid, &status, flags);
  } while (r < 0 && errno == EINTR);
  if (r == p->pid) {
    p->exited = true;
    p->wait_status = status;
    unregister(p);
  } else if (r < 0) {
    // Not our child any more (reaped elsewhere): nothing left to wait for.
    p->exited = true;
    unregister(p);
  }
  return p->exited;
}

// Decodes waitpid's packed value: 256 becomes "exit status 1", while 9 is a death by SIGKILL.
std::string status_text(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("killed by signal ") + strsignal(WTERMSIG(status));
  return "status " + std::to_string(status);
}

}  // namespace

// The child is killed before its descriptors close. On a terminal in_fd and out_fd are the same
// master, so out_fd is closed last and the comparisons keep it from being closed twice.
Child::~Child() {
  child_kill(this);
  unregister(this);
  if (err_fd != out_fd) close_fd(&err_fd);
  if (in_fd != out_fd) close_fd(&in_fd);
  close_fd(&out_fd);
}

static void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The child on a new pseudo-terminal: standard input and output are its
// slave, standard error too unless opt.stderr_pipe gives it a pipe.
static KitResult spawn_on_pty(Child *p, char *const argv[], char *const envp[],
                              const ChildOptions &opt) {
  int err[2] = {-1, -1};
  if (opt.stderr_pipe && pipe2(err, O_CLOEXEC) != 0)
    return kit_fail(std::string("pipe: ") + strerror(errno));
  winsize ws{};
  ws.ws_row = opt.rows;
  ws.ws_col = opt.cols;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) {
    // Saved first, since the closes below may overwrite errno.
    int e = errno;
    close_fd(&err[0]);
    close_fd(&err[1]);
    return kit_fail(std::string("forkpty: ") + strerror(e));
  }
  if (pid == 0) {
    // The copy made by dup2 does not inherit close-on-exec, so descriptor 2 stays open in the
    // program while err[1] disappears at exec.
    if (err[1] >= 0 && dup2(err[1], 2) < 0) child_fail("dup2");
    child_exec(argv, envp, opt);
  }
  // Keeps programs started later from inheriting the master and holding this terminal open.
  set_cloexec(master);
  set_nonblocking(master);
  // While the parent held this write end, err[0] would never reach end of file.
  close_fd(&err[1]);
  if (err[0] >= 0) set_nonblocking(err[0]);
  p->pid = pid;
  p->pty = true;
  p->in_fd = p->out_fd = master;
  p->err_fd = err[0];
  // Without a stderr pipe the stream counts as ended from the start, so child_wait_for on
  // CHILD_STDERR fails at once instead of using up its timeout.
  p->err_eof = err[0] < 0;
  return kit_ok();
}

// The child with a pipe for each of its three standard descriptors.
static KitResult spawn_on_pipes(Child *p, char *const argv[], char *const envp[],
                                const ChildOptions &opt) {
  int fds[3][2];
  int made = 0;
  for (; made < 3; made++) {
    if (pipe2(fds[made], O_CLOEXEC) != 0) {
      int e = errno;
      // Closes just the pipes already made: if the third pipe2 fails, made is 2 and two pairs are
      // closed.
      for (int k = 0; k < made; k++) close(fds[k][0]), close(fds[k][1]);
      return kit_fail(std::string("pipe: ") + strerror(e));
    }
  }
  int (&in)[2] = fds[0], (&out)[2] = fds[1], (&err)[2] = fds[2];
  pid_t pid = fork();
  if (pid < 0) {
    int e = errno;
    for (auto &pair : fds) close(pair[0]), close(pair[1]);
    return kit_fail(std::string("fork: ") + strerror(e));
  }
  if (pid == 0) {
    if (dup2(in[0], 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) child_fail("dup2");
    child_exec(argv, envp, opt);
  }
  // The parent drops the child's ends: a kept out[1] or err[1] would hide end of file, a kept
  // in[0] would hide that the reader is gone.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  set_nonblocking(out[0]);
  set_nonblocking(err[0]);
  p->pid = pid;
  p->in_fd = in[1];
  p->out_fd = out[0];
  p->err_fd = err[0];
  return kit_ok();
}

std::string child_server_workers_word() {
  const char *workers = getenv("BRANTEL_TEST_WORKERS");
  return workers != nullptr && *workers != '\0' ? std::string("-j") + workers : std::string();
}

KitResult child_spawn(Child *p, const std::string &path, const std::vector<std::string> &args,
                      const ChildOptions &opt) {
  if (p->pid >= 0) return kit_fail("Child already used");
  std::vector<std::string> words;
  words.push_back(path);
  const size_t slash = path.rfind('/');
  // Matches by prefix, so "-j", "-j8" and "--workers=8" all count as the caller's own choice.
  bool own = false;  // a test that asks for its own number of workers
  for (const std::string &a : args) own = own || a.rfind("-j", 0) == 0 || a.rfind("--workers", 0) == 0;
  if (!own &&
      path.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos,
                   "brantel-server") == 0 &&
      !child_server_workers_word().empty())
    words.push_back(child_server_workers_word());
  words.insert(words.end(), args.begin(), args.end());
  // argv and envp point into words and env_words, which must stay untouched until the fork has
  // copied them.
  std::vector<char *> argv = pointers(&words);
  std::vector<std::string> env_words = environment_with(opt.env);
  std::vector<char *> envp = pointers(&env_words);
  KitResult r = opt.pty ? spawn_on_pty(p, argv.data(), envp.data(), opt)
                        : spawn_on_pipes(p, argv.data(), envp.data(), opt);
  if (r.ok) g_children.push_back(p);
  return r;
}

KitResult child_write(Child *p, const std::string &data) {
  if (p->in_fd < 0) return kit_fail("stdin is closed");
  size_t done = 0;
  long long deadline = clock_now_ms() + 5000;
  while (done < data.size()) {
    ssize_t n = write(p->in_fd, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The terminal's master does not block, so full input shows as EAGAIN; wait for room in slices
    // of 50 ms until the deadline.
    if (n < 0 && errno == EAGAIN && remaining_ms(deadline) > 0) {
      pollfd pfd{p->in_fd, POLLOUT, 0};
      poll(&pfd, 1, 50);
      continue;
    }
    return kit_fail(std::string("write to child: ") + strerror(errno));
  }
  return kit_ok();
}

// On a terminal in_fd is also the descriptor the output is read from, so closing it would cut that
// off.
void child_close_stdin(Child *p) {
  if (!p->pty) close_fd(&p->in_fd);
}

KitResult child_wait_for(Child *p, ChildStream s, const std::string &text,
                                       int timeout_ms, int count) {
  const std::string &buf = s == CHILD_STDOUT ? p->out : p->err;
  long long deadline = clock_now_ms() + timeout_ms;
  for (;;) {
    // Counts over everything collected since the start, not since the last call: to wait for a
    // second "ready", pass count 2. Checking before the end-of-stream test lets the final bytes
    // count.
    if (text_count(buf, text) >= count) return kit_ok();
    int left = remaining_ms(deadline);
    bool ended = s == CHILD_STDOUT ? p->out_eof : p->err_eof;
    if (left == 0 || ended) break;
    pump_once(p, std::min(left, 100));
  }
  return kit_fail("\"" + text + "\" seen " + std::to_string(text_count(buf, text)) +
                  " times, wanted " + std::to_string(count) + " on " +
                  (s == CHILD_STDOUT ? "stdout" : "stderr") + " within " +
                  std::to_string(timeout_ms) + " ms\n" + child_describe(p));
}

void child_pump(Child *p, int timeout_ms) {
  long long deadline = clock_now_ms() + timeout_ms;
  int left;
  while ((left = remaining_ms(deadline)) > 0 && pump_once(p, left)) {
  }
}

KitResult child_wait_exit(Child *p, int timeout_ms, int *code) {
  if (p->pid < 0) return kit_fail("no child");
  long long deadline = clock_now_ms() + timeout_ms;
  // Output is collected while waiting, since a child blocked on a full pipe would never exit.
  while (!reap(p, WNOHANG)) {
    int left = remaining_ms(deadline);
    if (left == 0) {
      child_kill(p);
      return kit_fail("still running after " + std::to_string(timeout_ms) + " ms, killed\n" +
                      child_describe(p));
    }
    // With both streams ended pump_once returns at once; the sleep keeps a child that closed its
    // output but still runs from causing a busy loop.
    if (!pump_once(p, std::min(left, 50))) usleep(10000);
  }
  // The output written before the exit is still in the pipes; a descendant
  // holding them open must not stall the caller, hence the bound.
  child_pump(p, 1000);
  if (!WIFEXITED(p->wait_status))
    return kit_fail(status_text(p->wait_status) + "\n" + child_describe(p));
  *code = WEXITSTATUS(p->wait_status);
  return kit_ok();
}

bool child_running(Child *p) { return p->pid >= 0 && !reap(p, WNOHANG); }

// Has no final pump like child_wait_exit, so call child_pump afterwards if the last output
// matters.
KitResult child_wait_end(Child *p, int timeout_ms) {
  long long deadline = clock_now_ms() + timeout_ms;
  while (child_running(p)) {
    if (clock_now_ms() > deadline)
      return kit_fail("still running after " + std::to_string(timeout_ms) + " ms\n" +
                      child_describe(p));
    child_pump(p, 20);
  }
  return kit_ok();
}

int child_signal(Child *p, int sig) {
  // After the reap the pid may have been given to another process, so nothing is sent and the
  // result looks like kill's for a missing process.
  if (p->pid < 0 || p->exited) {
    errno = ESRCH;
    return -1;
  }
  return kill(p->pid, sig);
}

KitResult child_set_winsize(Child *p, unsigned short rows, unsigned short cols) {
  if (!p->pty) return kit_fail("not on a terminal");
  winsize ws{};
  ws.ws_row = rows;
  ws.ws_col = cols;
  if (ioctl(p->out_fd, TIOCSWINSZ, &ws) != 0)
    return kit_fail(std::string("TIOCSWINSZ: ") + strerror(errno));
  return kit_ok();
}

void child_kill(Child *p) {
  if (p->pid < 0 || p->exited) return;
  kill(p->pid, SIGKILL);
  // Blocks until the child is gone, which SIGKILL brings about because it cannot be caught or
  // ignored.
  reap(p, 0);
}

void child_kill_all(void) {
  // Works on a copy, since each child_kill removes its record from g_children through reap.
  std::vector<Child *> live = g_children;
  for (Child *p : live) child_kill(p);
  g_children.clear();
}

std::string child_describe(const Child *p) {
  std::string d = "pid " + std::to_string(p->pid) + ", ";
  d += p->exited ? status_text(p->wait_status) : std::string("running");
  d += p->pty ? "\n--- terminal ---\n" : "\n--- stdout ---\n";
  d += p->out;
  if (p->err_fd >= 0 || !p->err.empty()) {
    d += "\n--- stderr ---\n";
    d += p->err;
  }
  d += "\n---";
  return d;
}

long child_stat_cpu_ticks(const std::string &stat) {
  // The fields after the command name, which ends at the last ')': utime
  // and stime are the 12th and 13th of them.
  size_t close_paren = stat.rfind(')');
  // The offset 2 skips ") " to the state letter: in "7 (a) b) S 1" the last ')' is at 7 and
  // parsing starts at 9, with the 'S'.
  if (close_paren == std::string::npos || close_paren + 2 > stat.size()) return -1;
  unsigned long long utime = 0, stime = 0;
  if (sscanf(stat.c_str() + close_paren + 2,
             "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
    return -1;
  return static_cast<long>(utime + stime);
}

long child_cpu_ticks(pid_t pid) {
  char path[40];
  snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char stat[1024];
  ssize_t n = read(fd, stat, sizeof stat);
  close(fd);
  if (n <= 0) return -1;
  return child_stat_cpu_ticks(std::string(stat, static_cast<size_t>(n)));
}

long child_status_kib(pid_t pid, const char *field) {
  char path[40];
  snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
  FILE *f = fopen(path, "re");
  if (f == nullptr) return -1;
  const size_t len = strlen(field);
  long kib = -1;
  char line[256];
  while (fgets(line, sizeof line, f) != nullptr) {
    // The ':' check demands the whole name, so "VmR" does not match "VmRSS:". strtol then skips
    // the blanks and stops before "kB".
    if (strncmp(line, field, len) == 0 && line[len] == ':') {
      kib = strtol(line + len + 1, nullptr, 10);
      break;
    }
  }
  fclose(f);
  return kib;
}
