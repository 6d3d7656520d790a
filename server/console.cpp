// The consoles' programs: each runs through /bin/sh -c in a session of its
// own on its own pseudo-terminal, whose master side the server holds.
#include "server/output.h"
#include "server/runtime.h"
#include "wire/frame.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

constexpr long long RESTART_DELAY_MS = 1000;
constexpr int STOP_WAIT_MS = 2000;

void server_log(const ServerRuntime *rt, const char *fmt, ...) {
  if (rt->verbose == 0) return;
  va_list ap;
  va_start(ap, fmt);
  fputs("brantel-server: ", stderr);
  vfprintf(stderr, fmt, ap);
  fputc('\n', stderr);
  va_end(ap);
}

long long server_now_ms(void) {
  timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

[[noreturn]] static void exec_command(const ServerConsole *c) {
  // Undo what the server set up for itself before the program sees it.
  const int handled[] = {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGPIPE};
  for (int sig : handled) signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (getenv("TERM") == nullptr) setenv("TERM", "vt100", 1);
  execl("/bin/sh", "sh", "-c", c->command.c_str(), static_cast<char *>(nullptr));
  fprintf(stderr, "brantel-server: cannot run /bin/sh: %s\r\n", strerror(errno));
  _exit(127);
}

void console_start(ServerRuntime *rt, ServerConsole *c) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(c->rows);
  ws.ws_col = static_cast<unsigned short>(c->cols);
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) {
    fprintf(stderr, "brantel-server: console %d: cannot start: %s\n", c->number,
            strerror(errno));
    c->restart_at_ms = server_now_ms() + RESTART_DELAY_MS;
    return;
  }
  if (pid == 0) exec_command(c);

  // A blocked terminal must never stall the other consoles or the socket.
  int flags = fcntl(master, F_GETFL);
  if (flags < 0 || fcntl(master, F_SETFL, flags | O_NONBLOCK) < 0 ||
      fcntl(master, F_SETFD, FD_CLOEXEC) < 0)
    fprintf(stderr, "brantel-server: console %d: fcntl: %s\n", c->number,
            strerror(errno));
  c->pid = pid;
  c->master = master;
  c->master_hup = 0;
  c->restart_at_ms = -1;
  server_ring_clear(&c->input);
  server_log(rt, "console %d: started (pid %d): %s", c->number, static_cast<int>(pid),
             c->command.c_str());
}

static void deliver(ServerRuntime *rt, ServerConsole *c, const uint8_t *bytes,
                    size_t n) {
  if (!c->attached) {
    server_ring_push_latest(&c->backlog, bytes, n);
    return;
  }
  // A station that is gone is not noticed: its frames are simply lost.
  while (n > 0) {
    size_t taken = server_build_output(rt->buf, c->number, bytes, n);
    (void)frame_send_to(rt->packet_fd, rt->ifindex, c->station, rt->buf);
    bytes += taken;
    n -= taken;
  }
}

void console_read_output(ServerRuntime *rt, ServerConsole *c) {
  uint8_t chunk[4096];
  // Bounded, so one busy console cannot starve the others.
  for (int round = 0; round < 16 && c->master >= 0; round++) {
    ssize_t n = read(c->master, chunk, sizeof chunk);
    if (n > 0) {
      deliver(rt, c, chunk, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // EIO (or end of file): no process holds the terminal any more. The
    // child is reaped through SIGCHLD; until then the master is not polled.
    c->master_hup = 1;
    return;
  }
}

void console_flush_backlog(ServerRuntime *rt, ServerConsole *c) {
  const uint8_t *at;
  size_t n;
  while ((n = server_ring_front(&c->backlog, &at)) > 0) {
    size_t taken = server_build_output(rt->buf, c->number, at, n);
    (void)frame_send_to(rt->packet_fd, rt->ifindex, c->station, rt->buf);
    server_ring_drop(&c->backlog, taken);
  }
}

void console_queue_input(ServerConsole *c, const uint8_t *bytes, size_t n) {
  if (c->master < 0) return;  // between two runs of the program: dropped
  // What does not fit in the queue is dropped.
  (void)server_ring_push_bounded(&c->input, bytes, n);
  console_write_input(c);
}

void console_write_input(ServerConsole *c) {
  const uint8_t *at;
  size_t n;
  while (c->master >= 0 && (n = server_ring_front(&c->input, &at)) > 0) {
    ssize_t w = write(c->master, at, n);
    if (w > 0) {
      server_ring_drop(&c->input, static_cast<size_t>(w));
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else {
      if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        server_ring_clear(&c->input);
      return;
    }
  }
}

void console_set_size(ServerConsole *c, unsigned rows, unsigned cols) {
  c->rows = rows;
  c->cols = cols;
  if (c->master < 0) return;  // applied when the program starts again
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  if (ioctl(c->master, TIOCSWINSZ, &ws) != 0)
    fprintf(stderr, "brantel-server: console %d: TIOCSWINSZ: %s\n", c->number,
            strerror(errno));
}

static ServerConsole *console_by_pid(ServerRuntime *rt, pid_t pid) {
  for (ServerConsole &c : rt->state.consoles)
    if (c.pid == pid) return &c;
  return nullptr;
}

static void close_master(ServerConsole *c) {
  if (c->master >= 0 && close(c->master) != 0 && errno != EINTR)
    fprintf(stderr, "brantel-server: console %d: close: %s\n", c->number,
            strerror(errno));
  c->master = -1;
  c->master_hup = 0;
  server_ring_clear(&c->input);
}

static void log_exit(ServerRuntime *rt, const ServerConsole *c, int status) {
  if (WIFSIGNALED(status))
    server_log(rt, "console %d: exited (signal %d)", c->number, WTERMSIG(status));
  else
    server_log(rt, "console %d: exited (status %d)", c->number, WEXITSTATUS(status));
}

void console_reap(ServerRuntime *rt) {
  for (;;) {
    int status = 0;
    pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid < 0 && errno == EINTR) continue;
    if (pid <= 0) return;  // none left to reap (0) or no children (ECHILD)
    ServerConsole *c = console_by_pid(rt, pid);
    if (c == nullptr) continue;
    // What the program wrote last is still in the terminal: pass it on.
    console_read_output(rt, c);
    close_master(c);
    c->pid = -1;
    c->restart_at_ms = server_now_ms() + RESTART_DELAY_MS;
    log_exit(rt, c, status);
  }
}

void console_stop_all(ServerRuntime *rt) {
  for (ServerConsole &c : rt->state.consoles) {
    c.restart_at_ms = -1;
    if (c.pid <= 0) continue;
    // Each program leads its own session and process group. A group that
    // is already gone (ESRCH) is what we want.
    if (kill(-c.pid, SIGHUP) != 0 && errno != ESRCH)
      fprintf(stderr, "brantel-server: kill: %s\n", strerror(errno));
    (void)kill(-c.pid, SIGCONT);
    close_master(&c);
  }
  for (int waited = 0;; waited += 20) {
    bool left = false;
    for (ServerConsole &c : rt->state.consoles) {
      if (c.pid <= 0) continue;
      if (waited >= STOP_WAIT_MS) (void)kill(-c.pid, SIGKILL);
      int status = 0;
      pid_t r = waitpid(c.pid, &status, waited >= STOP_WAIT_MS ? 0 : WNOHANG);
      if (r == c.pid || (r < 0 && errno == ECHILD)) {
        if (r == c.pid) log_exit(rt, &c, status);
        c.pid = -1;
      } else {
        left = true;
      }
    }
    if (!left) return;
    timespec pause{0, 20 * 1000000L};
    nanosleep(&pause, nullptr);
  }
}
