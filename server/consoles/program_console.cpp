#include "server/consoles/program_console.h"

#include "plumbing/clock.h"
#include "plumbing/deadline.h"
#include "server/consoles/console_fault.h"
#include "server/sys/server_log.h"
#include "server/runtime/verbose_log.h"
#include "server/sys/program_session.h"
#include "server/runtime/watch.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

constexpr int STOP_WAIT_MS = 2000;
constexpr int STOP_KILL_WAIT_MS = 500;
constexpr int STOP_POLL_MS = 20;

static void set_restart(ServerRuntime *rt, ServerConsole *c, Deadline at_ms) {
  c->open_at_ms = at_ms;
  server_console_rearm(rt, c);
}

// Signals whose actions the server sets for itself that a program must
// have at their defaults from its very start: SIGPIPE, which the server
// ignores (an exec keeps it ignored), and those a hang-up or a stop may
// send the program before its exec.
constexpr int SERVER_SIGNALS[] = {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGPIPE};

[[noreturn]] static void exec_command(const ServerConsole *c) {
  // Undo what the server set up for itself before the program sees it;
  // signals are blocked until then (fork_program).
  for (int sig : SERVER_SIGNALS) signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (getenv("TERM") == nullptr) setenv("TERM", "vt100", 1);
  execl("/bin/sh", "sh", "-c", c->program.command.c_str(), static_cast<char *>(nullptr));
  fprintf(stderr, "brantel-server: cannot run /bin/sh: %s\r\n", strerror(errno));
  _exit(127);
}

// Whether the program may start now (RESTART_RULE); if not, the start is
// put off until it may, said once for a run of delayed starts.
static bool start_allowed(ServerConsole *c, long long now) {
  const long long wait = rate_bucket_wait_ms(&c->program.starts, &RESTART_RULE, now, 1);
  if (wait == 0) {
    (void)rate_bucket_take(&c->program.starts, &RESTART_RULE, now, 1);
    return true;
  }
  c->open_at_ms = deadline_after(now, wait);
  if (c->program.starts_delayed++ == 0)
    server_log_always("%s: program started too often: further starts delayed "
                      "(at most %lld a second)",
                      c->label.c_str(), RESTART_RULE.per_second);
  return false;
}

// Forks the program on a new pseudo-terminal of the console's size; the
// child never returns. Returns the child's pid with its terminal in
// *master, or -1 with errno.
static pid_t fork_program(ServerConsole *c, int *master) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(c->rows);
  ws.ws_col = static_cast<unsigned short>(c->cols);
  // Signals wait until the child has put back their default actions: a
  // hang-up that comes before its exec must end it, not run the server's
  // handler in it and be lost.
  sigset_t all, saved;
  sigfillset(&all);
  if (sigprocmask(SIG_BLOCK, &all, &saved) != 0)
    server_log_always("%s: sigprocmask: %s", c->label.c_str(), strerror(errno));
  pid_t pid = forkpty(master, nullptr, nullptr, &ws);
  if (pid != 0) {
    const int fork_errno = errno;
    (void)sigprocmask(SIG_SETMASK, &saved, nullptr);  // cannot fail: the set is the old one
    errno = fork_errno;
  }
  if (pid == 0) exec_command(c);
  return pid;
}

// The program's environment: the server's, with TERM=vt100 when it has none.
static std::vector<char *> program_environment() {
  static char term[] = "TERM=vt100";
  std::vector<char *> env;
  for (char **e = environ; *e != nullptr; e++) env.push_back(*e);
  if (getenv("TERM") == nullptr) env.push_back(term);
  env.push_back(nullptr);
  return env;
}

// The same as fork_program, with posix_spawn: for a server of several
// workers. There a fork copies the page tables of the whole server (every
// worker's buffers and stacks) and makes every thread that writes memory
// afterwards take copy-on-write faults; a spawn shares them until the
// exec. A server of one thread forks: its fork is cheap, and the server
// goes on while the child execs, where a spawn waits for the exec.
static pid_t spawn_program(ServerConsole *c, int *master) {
  // Close-on-exec from the start: another worker may be spawning too.
  const int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char slave[64];
  if (fd < 0) return -1;
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(c->rows);
  ws.ws_col = static_cast<unsigned short>(c->cols);
  int err = grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, slave, sizeof slave) != 0 ||
                    ioctl(fd, TIOCSWINSZ, &ws) != 0
                ? errno
                : 0;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t files;
  bool attr_made = false, files_made = false;
  pid_t pid = -1;
  if (err == 0) err = posix_spawnattr_init(&attr);
  attr_made = err == 0;
  if (err == 0) err = posix_spawn_file_actions_init(&files);
  files_made = err == 0;
  if (err == 0) {
    sigset_t defaults, none;
    sigemptyset(&defaults);
    for (int sig : SERVER_SIGNALS) sigaddset(&defaults, sig);
    sigemptyset(&none);
    err = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF |
                                              POSIX_SPAWN_SETSIGMASK);
    if (err == 0) err = posix_spawnattr_setsigdefault(&attr, &defaults);
    if (err == 0) err = posix_spawnattr_setsigmask(&attr, &none);
    // Opened by the new session's leader, the terminal becomes its
    // controlling terminal.
    if (err == 0) err = posix_spawn_file_actions_addopen(&files, 0, slave, O_RDWR, 0);
    if (err == 0) err = posix_spawn_file_actions_adddup2(&files, 0, 1);
    if (err == 0) err = posix_spawn_file_actions_adddup2(&files, 0, 2);
  }
  if (err == 0) {
    static char sh[] = "sh", dash_c[] = "-c";
    char *argv[] = {sh, dash_c, const_cast<char *>(c->program.command.c_str()), nullptr};
    std::vector<char *> env = program_environment();
    err = posix_spawn(&pid, "/bin/sh", &files, &attr, argv, env.data());
  }
  if (files_made) posix_spawn_file_actions_destroy(&files);
  if (attr_made) posix_spawnattr_destroy(&attr);
  if (err != 0) {
    close(fd);
    errno = err;
    return -1;
  }
  *master = fd;
  return pid;
}

// The program started: the faults and delayed starts that this ends are
// told, then the start itself.
static void tell_started(ServerRuntime *rt, ServerConsole *c, long long now) {
  ServerProgramPart *p = &c->program;
  console_fault_over(c->label, &p->start_fault);
  if (p->starts_delayed > 0 && rate_bucket_wait_ms(&p->starts, &RESTART_RULE, now, 1) == 0) {
    // The quick row of starts is over.
    server_log_always("%s: %lu start%s of the program delayed", c->label.c_str(),
                      p->starts_delayed, p->starts_delayed == 1 ? " was" : "s were");
    p->starts_delayed = 0;
  }
  // The first start is the server's own; the others follow what stations
  // did, and are limited as their lines are.
  if (p->runs++ == 0)
    server_log_verbose(rt, "%s: started (pid %d): %s", c->label.c_str(),
                       static_cast<int>(p->pid), p->command.c_str());
  else
    server_log_limited(rt, LOG_PROGRAM, now, "%s: started (pid %d): %s", c->label.c_str(),
                       static_cast<int>(p->pid), p->command.c_str());
}

bool program_console_start(ServerRuntime *rt, ServerConsole *c) {
  const long long now = clock_now_ms();
  if (!start_allowed(c, now)) {
    server_console_rearm(rt, c);
    return false;
  }
  int master = -1;
  pid_t pid = rt->crew == nullptr ? fork_program(c, &master) : spawn_program(c, &master);
  if (pid < 0) {
    console_fault_say(c->label, &c->program.start_fault,
                      std::string("cannot start: ") + strerror(errno), " (trying every second)");
    set_restart(rt, c, deadline_after(now, PROGRAM_RESTART_DELAY_MS));
    return false;
  }

  // A blocked terminal must never stall the other consoles or the socket.
  int flags = fcntl(master, F_GETFL);
  if (flags < 0 || fcntl(master, F_SETFL, flags | O_NONBLOCK) < 0 ||
      fcntl(master, F_SETFD, FD_CLOEXEC) < 0)
    server_log_always("%s: fcntl: %s", c->label.c_str(), strerror(errno));
  c->program.pid = pid;
  c->fd = master;
  c->fd_hup = 0;
  c->program.hung_up = 0;
  set_restart(rt, c, DEADLINE_NONE);
  server_watch_console(rt, c);
  tell_started(rt, c, now);
  // Input the owner typed while no program ran is for this one.
  c->program.touched = c->input.len > 0;
  return true;
}

static void close_terminal(ServerRuntime *rt, ServerConsole *c) {
  server_unwatch_console(rt, c);
  if (c->fd >= 0 && close(c->fd) != 0 && errno != EINTR)
    server_log_always("%s: close: %s", c->label.c_str(), strerror(errno));
  c->fd = -1;
  c->fd_hup = 0;
}

// A signal the session refused (EPERM: a process of another user and no
// CAP_KILL) means processes are left behind: said once per hang-up.
static void tell_end_failure(ServerConsole *c, pid_t sid, int err) {
  if (err == 0 || !repeated_first(&c->program.end_fault, "session not ended")) return;
  server_log_always("%s: could not end session %d: %s", c->label.c_str(),
                    static_cast<int>(sid), strerror(err));
}

// SIGHUP, and SIGCONT for stopped members, to the whole session, in one
// pass over /proc.
static void hang_up_session(ServerConsole *c, pid_t sid) {
  const int sigs[] = {SIGHUP, SIGCONT};
  int err = 0;
  if (server_sessions_kill(&sid, 1, sigs, 2, &err) < 0)
    console_fault_say(c->label, &c->program.proc_fault,
                      std::string("cannot read /proc: ") + strerror(errno),
                      ": signalling the process group only");
  else
    console_fault_over(c->label, &c->program.proc_fault);
  tell_end_failure(c, sid, err);
}

// SIGKILL for whatever is left of a session ended by a hang-up; the
// console's timer is the caller's to set.
static void kill_ending_session(ServerRuntime *rt, ServerConsole *c) {
  const int sig = SIGKILL;
  int err = 0;
  int left = server_sessions_kill(&c->program.ending_session, 1, &sig, 1, &err);
  tell_end_failure(c, c->program.ending_session, err);
  if (left > 0 && err == 0)
    server_log_limited(rt, LOG_PROGRAM, clock_now_ms(),
                       "%s: session %d: %d process%s killed after the hang-up",
                       c->label.c_str(), static_cast<int>(c->program.ending_session), left,
                       left == 1 ? "" : "es");
  c->program.ending_session = 0;
  c->program.kill_at_ms = DEADLINE_NONE;
}

bool program_console_end_session(ServerRuntime *rt, ServerConsole *c) {
  // Between two runs, or already hung up and not yet reaped (its SIGKILL
  // is timed): nothing more to end.
  if (c->program.pid <= 0 || c->program.hung_up) return true;
  // A program given no input since it started is as the next station
  // would find a fresh one: it stays, with what it printed since.
  if (!c->program.touched) {
    server_log_session(rt, clock_now_ms(), "%s: hang-up: program %d was given no input: kept",
                       c->label.c_str(), static_cast<int>(c->program.pid));
    return false;
  }
  // A session still ending from an earlier hang-up gets no more time.
  if (c->program.ending_session > 0) kill_ending_session(rt, c);
  server_log_session(rt, clock_now_ms(), "%s: hang-up: ending session %d", c->label.c_str(),
                     static_cast<int>(c->program.pid));
  (void)repeated_end(&c->program.end_fault);
  hang_up_session(c, c->program.pid);
  // Closing the master hangs up the terminal as well: whatever still holds
  // it reads end of file and gets no more input.
  close_terminal(rt, c);
  c->program.ending_session = c->program.pid;
  c->program.kill_at_ms = deadline_after(clock_now_ms(), PROGRAM_HANGUP_KILL_MS);
  c->program.hung_up = 1;
  return true;
}

void program_console_tick(ServerRuntime *rt, ServerConsole *c, long long now_ms) {
  if (deadline_passed(c->program.kill_at_ms, now_ms)) kill_ending_session(rt, c);
}

static void rearm_leftovers(ServerRuntime *rt) {
  Deadline next = DEADLINE_NONE;
  for (const ServerLeftover &l : rt->leftovers) next = deadline_earliest(next, l.kill_at_ms);
  server_timers_arm(&rt->timers, SERVER_TIMER_LEFTOVERS, next);
}

void program_console_retire(ServerRuntime *rt, ServerConsole *c) {
  if (c->kind != SERVER_CONSOLE_PROGRAM) return;
  ServerProgramPart *p = &c->program;
  const long long now = clock_now_ms();
  if (p->pid > 0 && !p->hung_up) {
    server_log_verbose(rt, "%s: ended by the reload: ending session %d", c->label.c_str(),
                       static_cast<int>(p->pid));
    (void)repeated_end(&p->end_fault);
    hang_up_session(c, p->pid);
    rt->leftovers.push_back(
        ServerLeftover{p->pid, deadline_after(now, PROGRAM_HANGUP_KILL_MS), c->label});
  }
  // A session still ending from an earlier hang-up keeps its time.
  if (p->ending_session > 0)
    rt->leftovers.push_back(ServerLeftover{p->ending_session, p->kill_at_ms, c->label});
  close_terminal(rt, c);
  p->pid = -1;
  p->ending_session = 0;
  p->kill_at_ms = DEADLINE_NONE;
  c->open_at_ms = DEADLINE_NONE;
  rearm_leftovers(rt);
}

void program_console_kill_leftovers(ServerRuntime *rt, long long now_ms) {
  std::vector<ServerLeftover> left;
  for (const ServerLeftover &l : rt->leftovers) {
    if (!deadline_passed(l.kill_at_ms, now_ms)) {
      left.push_back(l);
      continue;
    }
    const int sig = SIGKILL;
    int err = 0;
    const int n = server_sessions_kill(&l.session, 1, &sig, 1, &err);
    if (err != 0)
      server_log_always("%s: could not end session %d: %s", l.label.c_str(),
                        static_cast<int>(l.session), strerror(err));
    else if (n > 0)
      server_log_verbose(rt, "%s: session %d: %d process%s killed after the reload",
                         l.label.c_str(), static_cast<int>(l.session), n, n == 1 ? "" : "es");
  }
  rt->leftovers.swap(left);
  rearm_leftovers(rt);
}

static ServerConsole *console_by_pid(ServerRuntime *rt, pid_t pid) {
  for (ServerConsole &c : rt->state.consoles)
    if (console_has_process(&c) && c.program.pid == pid) return &c;
  return nullptr;
}

ServerConsole *program_console_reap(ServerRuntime *rt) {
  for (;;) {
    int status = 0;
    // Only the children of this thread: each worker starts and reaps its own
    // consoles' programs.
    pid_t pid = waitpid(-1, &status, WNOHANG | __WNOTHREAD);
    if (pid < 0 && errno == EINTR) continue;
    if (pid <= 0) return nullptr;  // none left to reap (0) or no children (ECHILD)
    ServerConsole *c = console_by_pid(rt, pid);
    if (c == nullptr) continue;
    if (WIFSIGNALED(status))
      server_log_limited(rt, LOG_PROGRAM, clock_now_ms(), "%s: exited (signal %d)",
                         c->label.c_str(), WTERMSIG(status));
    else
      server_log_limited(rt, LOG_PROGRAM, clock_now_ms(), "%s: exited (status %d)",
                         c->label.c_str(), WEXITSTATUS(status));
    c->program.pid = -1;
    return c;
  }
}

bool program_console_ended(ServerRuntime *rt, ServerConsole *c) {
  close_terminal(rt, c);
  // After a hang-up, a fresh program for the next owner, whose input waits
  // for it.
  const bool fresh = c->program.hung_up;
  const int64_t now = clock_now_ms();
  set_restart(rt, c, fresh ? now : deadline_after(now, PROGRAM_RESTART_DELAY_MS));
  return !fresh;
}

void program_console_stop_all(ServerRuntime *rt) {
  std::vector<pid_t> sessions;
  std::vector<std::string> labels;  // each session's console
  for (ServerConsole &c : rt->state.consoles) {
    c.open_at_ms = DEADLINE_NONE;
    for (pid_t sid : {c.program.pid, c.program.ending_session}) {
      if (sid <= 0) continue;
      sessions.push_back(sid);
      labels.push_back(c.label);
    }
    close_terminal(rt, &c);
  }
  for (const ServerLeftover &l : rt->leftovers) {
    sessions.push_back(l.session);
    labels.push_back(l.label);
  }
  rt->leftovers.clear();
  if (sessions.empty()) return;
  std::vector<int> errors(sessions.size(), 0);
  std::vector<bool> told(sessions.size(), false);
  // A session that refused a signal is said once for the stop.
  auto tell = [&]() {
    for (size_t i = 0; i < sessions.size(); i++) {
      if (errors[i] == 0 || told[i]) continue;
      told[i] = true;
      server_log_always("%s: could not end session %d: %s", labels[i].c_str(),
                        static_cast<int>(sessions[i]), strerror(errors[i]));
    }
  };
  const int hangup[] = {SIGHUP, SIGCONT};
  if (server_sessions_kill(sessions.data(), sessions.size(), hangup, 2, errors.data()) < 0)
    server_log_always("cannot read /proc: signalling process groups only");
  tell();

  // Signal 0 only looks; at the deadline what is left gets SIGKILL.
  const long long start = clock_now_ms();
  for (;;) {
    const long long waited = clock_now_ms() - start;
    const int sig = waited >= STOP_WAIT_MS ? SIGKILL : 0;
    if (sig == SIGKILL)
      for (pid_t sid : sessions) (void)kill(-sid, SIGKILL);
    while (program_console_reap(rt) != nullptr) {
    }
    // Without /proc (-1) only the programs themselves can be waited for.
    bool left =
        server_sessions_signal(sessions.data(), sessions.size(), &sig, 1, errors.data()) > 0;
    tell();
    for (const ServerConsole &c : rt->state.consoles) left = left || console_has_process(&c);
    if (!left) return;
    if (waited >= STOP_WAIT_MS + STOP_KILL_WAIT_MS) break;
    clock_sleep_ms(STOP_POLL_MS);
  }
  server_log_always("processes of a console session outlived SIGKILL");
}
