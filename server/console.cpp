// The consoles' programs: each runs through /bin/sh -c in a session of its
// own on its own pseudo-terminal, whose master side the server holds.
#include "server/console.h"

#include "plumbing/clock.h"
#include "server/link.h"
#include "server/log.h"
#include "server/log_verbose.h"
#include "server/serial_console.h"
#include "server/session.h"
#include "server/watch.h"
#include "wire/frame.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

constexpr long long RESTART_DELAY_MS = 1000;
constexpr long long HANGUP_KILL_MS = 2000;
constexpr int STOP_WAIT_MS = 2000;
constexpr int STOP_KILL_WAIT_MS = 500;
// A console's output is read at most this many frames' payload at a time,
// and at most READ_ROUNDS reads a turn (while sending, fewer: as many as its
// turn allows, server/turns.h), so one busy console cannot starve the
// others.
constexpr size_t READ_FRAMES = 8;
constexpr int READ_ROUNDS = 16;
// How long the start of a frame is held back while a stream flows: longer
// than a writer's usual pause between two writes, too short to be seen.
constexpr long long HOLD_MS = 2;

static void set_restart(ServerRuntime *rt, ServerConsole *c, long long at_ms) {
  c->open_at_ms = at_ms;
  server_console_rearm(rt, c);
}

[[noreturn]] static void exec_command(const ServerConsole *c) {
  // Undo what the server set up for itself before the program sees it;
  // signals are blocked until then (console_start).
  const int handled[] = {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGPIPE};
  for (int sig : handled) signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (getenv("TERM") == nullptr) setenv("TERM", "vt100", 1);
  execl("/bin/sh", "sh", "-c", c->program.command.c_str(), static_cast<char *>(nullptr));
  fprintf(stderr, "brantel-server: cannot run /bin/sh: %s\r\n", strerror(errno));
  _exit(127);
}

// A failure that can repeat on every attempt, told once (plumbing/repeated.h).
static void say_fault(ServerConsole *c, Repeated *r, const std::string &text,
                      const char *retry) {
  Repeated ended;
  if (!repeated_note(r, text, &ended)) return;
  if (ended.count > 1)
    server_log_always("console %d: %s: %lu times in all", c->number, ended.text.c_str(),
                      ended.count);
  server_log_always("console %d: %s%s", c->number, text.c_str(), retry);
}

// The failure stopped: how often it happened, when more than the once told.
static void say_fault_over(ServerConsole *c, Repeated *r) {
  Repeated ended = repeated_end(r);
  if (ended.count > 1)
    server_log_always("console %d: %s: %lu times in all; works again", c->number,
                      ended.text.c_str(), ended.count);
  else if (ended.count == 1)
    server_log_always("console %d: works again after: %s", c->number, ended.text.c_str());
}

// Whether the program may start now (RESTART_RULE); if not, the start is
// put off until it may, said once for a run of delayed starts.
static bool start_allowed(ServerConsole *c, long long now) {
  const long long wait = rate_bucket_wait_ms(&c->program.starts, &RESTART_RULE, now, 1);
  if (wait == 0) {
    (void)rate_bucket_take(&c->program.starts, &RESTART_RULE, now, 1);
    return true;
  }
  c->open_at_ms = now + wait;
  if (c->program.starts_delayed++ == 0)
    server_log_always("console %d: program started too often: further starts delayed "
                      "(at most %lld a second)",
                      c->number, RESTART_RULE.per_second);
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
    server_log_always("console %d: sigprocmask: %s", c->number, strerror(errno));
  pid_t pid = forkpty(master, nullptr, nullptr, &ws);
  if (pid != 0) {
    const int fork_errno = errno;
    (void)sigprocmask(SIG_SETMASK, &saved, nullptr);  // cannot fail: the set is the old one
    errno = fork_errno;
  }
  if (pid == 0) exec_command(c);
  return pid;
}

// The program started: the faults and delayed starts that this ends are
// told, then the start itself.
static void tell_started(ServerRuntime *rt, ServerConsole *c, long long now) {
  ServerProgramPart *p = &c->program;
  say_fault_over(c, &p->start_fault);
  if (p->starts_delayed > 0 && rate_bucket_wait_ms(&p->starts, &RESTART_RULE, now, 1) == 0) {
    // The quick row of starts is over.
    server_log_always("console %d: %lu start%s of the program delayed", c->number,
                      p->starts_delayed, p->starts_delayed == 1 ? " was" : "s were");
    p->starts_delayed = 0;
  }
  server_log_verbose(rt, "console %d: started (pid %d): %s", c->number,
                     static_cast<int>(p->pid), p->command.c_str());
}

void console_start(ServerRuntime *rt, ServerConsole *c) {
  if (console_is_serial(c)) {
    serial_console_open(rt, c);
    return;
  }
  const long long now = clock_now_ms();
  if (!start_allowed(c, now)) {
    server_console_rearm(rt, c);
    return;
  }
  int master = -1;
  pid_t pid = fork_program(c, &master);
  if (pid < 0) {
    say_fault(c, &c->program.start_fault, std::string("cannot start: ") + strerror(errno),
              " (trying every second)");
    set_restart(rt, c, now + RESTART_DELAY_MS);
    return;
  }

  // A blocked terminal must never stall the other consoles or the socket.
  int flags = fcntl(master, F_GETFL);
  if (flags < 0 || fcntl(master, F_SETFL, flags | O_NONBLOCK) < 0 ||
      fcntl(master, F_SETFD, FD_CLOEXEC) < 0)
    server_log_always("console %d: fcntl: %s", c->number, strerror(errno));
  c->program.pid = pid;
  c->fd = master;
  c->fd_hup = 0;
  c->program.hung_up = 0;
  set_restart(rt, c, -1);
  server_watch_console(rt, c);
  tell_started(rt, c, now);
  // Input the owner typed while no program ran is for this one.
  c->program.touched = c->input.len > 0;
  console_write_input(rt, c);
}

// Queues bytes (at most READ_FRAMES payloads) as frames for the attached
// station: full ones only unless `all`. Returns how many it took.
static size_t queue_frames(ServerRuntime *rt, ServerConsole *c, const uint8_t *bytes,
                           size_t n, bool all) {
  size_t done = 0;
  while (n - done >= FRAME_MAX_PAYLOAD || (all && done < n))
    done += server_txq_put_output(&rt->tx, c->station, c->number, bytes + done, n - done);
  return done;
}

// Whether the console's output goes out as frames now: it has an owner and
// the interface is there. Otherwise it waits in the backlog.
static bool sending(const ServerRuntime *rt, const ServerConsole *c) {
  return c->attached && rt->packet_fd >= 0;
}

// Stops reading the console until the socket takes frames again.
static void park(ServerRuntime *rt, ServerConsole *c) {
  if (!c->parked) rt->parked.push_back(server_console_index(rt, c));
  c->parked = 1;
}

// Reads what the console's program wrote until nothing is left (or the
// round limit), in frames as full as the reads allow: a frame's payload
// is completed by the next read before it is queued. What is left at the
// end goes out short, unless the stream is flowing (this pass filled a
// frame) and holding it a moment may let the next read fill it. A console
// whose frames the socket cannot take is parked with its output still in
// its terminal.
// What a read of the console's descriptor ended with (err, or 0 for end
// of file) when it was not a lack of data.
static void read_ended(ServerRuntime *rt, ServerConsole *c, int err) {
  if (console_is_serial(c)) {  // unplugged: no child to reap
    serial_console_lost(rt, c, err);
    return;
  }
  // EIO (or end of file): no process holds the terminal any more. The
  // child is reaped through SIGCHLD; until then the master is not watched.
  c->fd_hup = 1;
}

// The bytes read that made no whole frame: kept while detached, held back
// while a stream flows (hold) or the socket has no room, else sent short.
static void settle_rest(ServerRuntime *rt, ServerConsole *c, const uint8_t *chunk,
                        size_t have, bool hold) {
  if (!sending(rt, c)) {
    ring_push_latest(server_backlog(&c->backlog), chunk, have);
  } else if (hold || server_txq_room(&rt->tx) == 0) {
    // Parked before any read, the room is not there: it goes when the
    // socket has room again.
    memcpy(c->held, chunk, have);
    c->held_len = have;
    c->held_until_ms = hold ? clock_now_ms() + HOLD_MS : -1;
  } else {
    queue_frames(rt, c, chunk, have, true);
  }
}

void console_read_output(ServerRuntime *rt, ServerConsole *c, bool may_hold, int turn_frames) {
  uint8_t chunk[READ_FRAMES * FRAME_MAX_PAYLOAD];
  size_t have = c->held_len;  // bytes read and not yet queued or kept
  memcpy(chunk, c->held, have);
  c->held_len = 0;
  // What this turn may queue, in whole frames' payloads; the rest waits in
  // the terminal for the console's next turn.
  const size_t budget = static_cast<size_t>(turn_frames > 0 ? turn_frames : 1) * FRAME_MAX_PAYLOAD;
  size_t queued = 0;
  bool flowing = false, empty = false, more = false;
  if (sending(rt, c) && c->backlog.ring.used > 0) console_flush_backlog(rt, c);
  for (int round = 0; c->fd >= 0; round++) {
    if (round == READ_ROUNDS || (sending(rt, c) && queued >= budget)) {
      more = true;  // the rest on the next pass, after the others
      break;
    }
    if (sending(rt, c) &&
        (c->backlog.ring.used > 0 || !server_tx_make_room(rt, READ_FRAMES + 1))) {
      park(rt, c);
      break;
    }
    // A hand-over may put the start of the board's ready line before what
    // it reads: room is kept for it.
    const bool handing_over = console_is_serial(c) && c->serial.handover.active;
    size_t want = sizeof chunk - have - (handing_over ? HANDOVER_LINE_MAX : 0);
    if (sending(rt, c)) {
      const size_t left = budget > queued + have ? budget - queued - have : 0;
      if (left == 0) {
        more = true;  // this turn is spent
        break;
      }
      if (left < want) want = left;
    }
    ssize_t n = read(c->fd, chunk + have, want);
    if (n > 0) {
      c->stats.bytes_out += static_cast<unsigned long long>(n);
      size_t got = static_cast<size_t>(n);
      if (console_is_serial(c))  // logged there, and cut while handed over
        got = serial_console_take_output(rt, c, chunk + have, got);
      else
        consolelog_write(&c->log, c->number, chunk + have, got);
      have += got;
      if (have == 0) continue;
      if (!sending(rt, c)) {
        ring_push_latest(server_backlog(&c->backlog), chunk, have);
        have = 0;
        continue;
      }
      flowing = flowing || have >= FRAME_MAX_PAYLOAD;
      size_t done = queue_frames(rt, c, chunk, have, false);
      memmove(chunk, chunk + done, have - done);
      have -= done;
      queued += done;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      empty = true;
      break;
    }
    read_ended(rt, c, n < 0 ? errno : 0);
    break;
  }
  if (have > 0) settle_rest(rt, c, chunk, have, (may_hold && flowing && empty) || more);
  server_console_rearm(rt, c);
  server_watch_console(rt, c);
}

void console_flush_backlog(ServerRuntime *rt, ServerConsole *c) {
  Ring *backlog = server_backlog(&c->backlog);
  const uint8_t *span[2];
  size_t len[2];
  while (sending(rt, c) && ring_peek(backlog, span, len) > 0) {
    if (!server_tx_make_room(rt, 1)) {
      park(rt, c);  // the rest once the socket has room again
      return;
    }
    ring_drop(backlog,
              server_txq_put_output(&rt->tx, c->station, c->number, span[0], len[0]));
  }
}

void console_push_input(ServerConsole *c, const uint8_t *bytes, size_t n) {
  size_t dropped_before = c->input.dropped;
  (void)server_queue_push(&c->input, bytes, n);
  c->stats.input_dropped += c->input.dropped - dropped_before;
  // One line when dropping starts; the total follows once it has drained.
  if (dropped_before == 0 && c->input.dropped > 0)
    server_log_always("console %d: input queue full (%zu bytes): dropping input",
                      c->number, c->input.limit);
}

void console_queue_input(ServerRuntime *rt, ServerConsole *c, const uint8_t *bytes,
                         size_t n) {
  if (n == 0) return;
  c->program.touched = 1;
  if (console_is_serial(c) && !c->serial.settings.brk.empty()) {
    serial_console_input(rt, c, bytes, n);
    return;
  }
  console_push_input(c, bytes, n);
  console_write_input(rt, c);
}

void console_write_input(ServerRuntime *rt, ServerConsole *c) {
  const uint8_t *at;
  size_t n;
  while (c->fd >= 0) {
    // A serial console's BREAKs sit between the bytes of its input.
    const size_t limit = console_is_serial(c) ? serial_console_write_limit(rt, c) : SIZE_MAX;
    if (limit == 0 || (n = server_queue_front(&c->input, &at)) == 0) break;
    ssize_t w = write(c->fd, at, std::min(n, limit));
    if (w > 0) {
      c->stats.bytes_in += static_cast<unsigned long long>(w);
      server_queue_drop(&c->input, static_cast<size_t>(w));
      if (console_is_serial(c)) serial_console_wrote(c, static_cast<size_t>(w));
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else {
      // EIO: the program let go of its terminal and is ending; its input
      // goes with it.
      if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        server_log_verbose(rt, "console %d: write: %s: %zu bytes of input discarded", c->number,
                           strerror(errno), c->input.len);
        server_queue_clear(&c->input);
      }
      break;
    }
  }
  server_watch_console(rt, c);
  if (c->input.len == 0 && c->input.dropped > 0) {
    server_log_always("console %d: %zu bytes of input dropped: the queue was full",
                      c->number, c->input.dropped);
    c->input.dropped = 0;
  }
}

void console_set_size(ServerConsole *c, unsigned rows, unsigned cols) {
  c->rows = rows;
  c->cols = cols;
  if (c->fd < 0) return;  // applied when the program starts again
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  if (ioctl(c->fd, TIOCSWINSZ, &ws) != 0)
    say_fault(c, &c->size_fault, std::string("TIOCSWINSZ: ") + strerror(errno), "");
  else
    say_fault_over(c, &c->size_fault);
}

static ServerConsole *console_by_pid(ServerRuntime *rt, pid_t pid) {
  for (ServerConsole &c : rt->state.consoles)
    if (console_has_process(&c) && c.program.pid == pid) return &c;
  return nullptr;
}

static void close_console_fd(ServerRuntime *rt, ServerConsole *c) {
  server_unwatch_console(rt, c);
  if (c->fd >= 0 && close(c->fd) != 0 && errno != EINTR)
    server_log_always("console %d: close: %s", c->number, strerror(errno));
  c->fd = -1;
  c->fd_hup = 0;
}

// A signal the session refused (EPERM: a process of another user and no
// CAP_KILL) means processes are left behind: said once per hang-up.
static void tell_end_failure(ServerConsole *c, pid_t sid, int err) {
  if (err == 0 || c->program.end_failure_told) return;
  c->program.end_failure_told = 1;
  server_log_always("console %d: could not end session %d: %s", c->number,
                    static_cast<int>(sid), strerror(err));
}

// SIGHUP, and SIGCONT for stopped members, to the whole session, in one
// pass over /proc.
static void hang_up_session(ServerConsole *c, pid_t sid) {
  const int sigs[] = {SIGHUP, SIGCONT};
  int err = 0;
  if (server_sessions_kill(&sid, 1, sigs, 2, &err) < 0)
    say_fault(c, &c->program.proc_fault, std::string("cannot read /proc: ") + strerror(errno),
              ": signalling the process group only");
  else
    say_fault_over(c, &c->program.proc_fault);
  tell_end_failure(c, sid, err);
}

// SIGKILL for whatever is left of a session ended by a hang-up.
static void kill_ending_session(ServerRuntime *rt, ServerConsole *c) {
  const int sig = SIGKILL;
  int err = 0;
  int left = server_sessions_kill(&c->program.ending_session, 1, &sig, 1, &err);
  tell_end_failure(c, c->program.ending_session, err);
  if (left > 0 && err == 0)
    server_log_verbose(rt, "console %d: session %d: %d process%s killed after the hang-up",
                       c->number, static_cast<int>(c->program.ending_session), left,
                       left == 1 ? "" : "es");
  c->program.ending_session = 0;
  c->program.kill_at_ms = -1;
  server_console_rearm(rt, c);
}

// Input not yet written is for the program that is going: said with -v.
static void discard_input(ServerRuntime *rt, ServerConsole *c) {
  if (c->input.len > 0 || c->input.dropped > 0)
    server_log_verbose(rt, "console %d: %zu bytes of input discarded", c->number,
                       c->input.len + c->input.dropped);
  server_queue_clear(&c->input);
  c->input.dropped = 0;
  if (console_is_serial(c)) serial_console_forget_input(c);
}

// What the console printed for the owner that is going, kept or held.
static void drop_output(ServerConsole *c) {
  ring_clear(&c->backlog.ring);
  c->held_len = 0;
}

void console_end_session(ServerRuntime *rt, ServerConsole *c) {
  discard_input(rt, c);
  if (console_is_serial(c)) {  // no program: the board's session
    drop_output(c);
    serial_console_end_session(rt, c);
    return;
  }
  // Between two runs, or already hung up and not yet reaped (its SIGKILL
  // is timed): nothing more to end.
  if (c->program.pid <= 0 || c->program.hung_up) {
    drop_output(c);
    return;
  }
  // A program given no input since it started is as the next station
  // would find a fresh one: it stays, with what it printed since.
  if (!c->program.touched) {
    server_log_session(rt, clock_now_ms(), "console %d: hang-up: program %d was given no input: kept",
                       c->number, static_cast<int>(c->program.pid));
    return;
  }
  drop_output(c);
  // A session still ending from an earlier hang-up gets no more time.
  if (c->program.ending_session > 0) kill_ending_session(rt, c);
  server_log_session(rt, clock_now_ms(), "console %d: hang-up: ending session %d", c->number,
                     static_cast<int>(c->program.pid));
  c->program.end_failure_told = 0;
  hang_up_session(c, c->program.pid);
  // Closing the master hangs up the terminal as well: whatever still holds
  // it reads end of file and gets no more input.
  close_console_fd(rt, c);
  c->program.ending_session = c->program.pid;
  c->program.kill_at_ms = clock_now_ms() + HANGUP_KILL_MS;
  c->program.hung_up = 1;
  server_console_rearm(rt, c);
}

void console_on_timer(ServerRuntime *rt, ServerConsole *c, long long now_ms) {
  if (c->held_len > 0 && c->held_until_ms >= 0 && c->held_until_ms <= now_ms)
    console_read_output(rt, c, false, SERVER_TURN_FRAMES_SHARED);
  if (c->program.kill_at_ms >= 0 && c->program.kill_at_ms <= now_ms) kill_ending_session(rt, c);
  serial_console_tick(rt, c, now_ms);
  if (!console_has_process(c) && c->open_at_ms >= 0 && c->open_at_ms <= now_ms)
    console_start(rt, c);
  server_console_rearm(rt, c);
}

long long console_next_deadline(const ServerConsole *c) {
  long long next = -1;
  const long long open_at = console_has_process(c) ? -1 : c->open_at_ms;
  for (long long at : {c->program.kill_at_ms, open_at, serial_console_next_deadline(c)})
    if (at >= 0 && (next < 0 || at < next)) next = at;
  return next;
}

static void log_exit(ServerRuntime *rt, const ServerConsole *c, int status) {
  if (WIFSIGNALED(status))
    server_log_verbose(rt, "console %d: exited (signal %d)", c->number, WTERMSIG(status));
  else
    server_log_verbose(rt, "console %d: exited (status %d)", c->number, WEXITSTATUS(status));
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
    console_read_output(rt, c, false, READ_ROUNDS * static_cast<int>(READ_FRAMES));
    close_console_fd(rt, c);
    c->program.pid = -1;
    log_exit(rt, c, status);
    if (c->program.hung_up) {
      // A fresh program for the next owner, whose input waits for it.
      set_restart(rt, c, clock_now_ms());
    } else {
      // Input for the program that ended is not for the next one.
      discard_input(rt, c);
      set_restart(rt, c, clock_now_ms() + RESTART_DELAY_MS);
    }
  }
}

static void nap_ms(long ms) {
  timespec pause{0, ms * 1000000L};
  nanosleep(&pause, nullptr);
}

// Reaps every child that has ended, logging the consoles' programs.
static void reap_quietly(ServerRuntime *rt) {
  for (;;) {
    int status = 0;
    pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid < 0 && errno == EINTR) continue;
    if (pid <= 0) return;
    ServerConsole *c = console_by_pid(rt, pid);
    if (c == nullptr) continue;
    log_exit(rt, c, status);
    c->program.pid = -1;
  }
}

void console_stop_all(ServerRuntime *rt) {
  std::vector<pid_t> sessions;
  std::vector<int> numbers;  // each session's console
  for (ServerConsole &c : rt->state.consoles) {
    c.open_at_ms = -1;
    for (pid_t sid : {c.program.pid, c.program.ending_session}) {
      if (sid <= 0) continue;
      sessions.push_back(sid);
      numbers.push_back(c.number);
    }
    close_console_fd(rt, &c);
  }
  if (sessions.empty()) return;
  std::vector<int> errors(sessions.size(), 0);
  std::vector<bool> told(sessions.size(), false);
  // A session that refused a signal is said once for the stop.
  auto tell = [&]() {
    for (size_t i = 0; i < sessions.size(); i++) {
      if (errors[i] == 0 || told[i]) continue;
      told[i] = true;
      server_log_always("console %d: could not end session %d: %s", numbers[i],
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
    reap_quietly(rt);
    // Without /proc (-1) only the programs themselves can be waited for.
    bool left =
        server_sessions_signal(sessions.data(), sessions.size(), &sig, 1, errors.data()) > 0;
    tell();
    for (const ServerConsole &c : rt->state.consoles) left = left || console_has_process(&c);
    if (!left) return;
    if (waited >= STOP_WAIT_MS + STOP_KILL_WAIT_MS) break;
    nap_ms(20);
  }
  server_log_always("processes of a console session outlived SIGKILL");
}
