#include "server/consoles/serial_console.h"
#include "server/consoles/console_log_file.h"

#include "plumbing/clock.h"
#include "plumbing/deadline.h"
#include "server/sys/server_log.h"
#include "server/runtime/verbose_log.h"
#include "server/core/serial_settings.h"
#include "server/consoles/serial_lock.h"
#include "server/runtime/watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// A failure of the device is told once: the same kind again, on every
// attempt a second, is not repeated. Kinds: "missing" (a device that went
// away is missing too), "busy", or the failing call with its reason.
struct Fault {
  std::string kind;
  std::string text;
};

// Told when its kind differs from the last one told.
static void report_fault(ServerConsole *c, const Fault &fault) {
  if (repeated_first(&c->serial.fault, fault.kind))
    server_log_always("%s: %s", c->label.c_str(), fault.text.c_str());
}

static Fault call_failed(const ServerConsole *c, const char *call, int err) {
  std::string reason = std::string(call) + " " + c->serial.device + ": " + strerror(err);
  return {reason, reason + ", trying every second"};
}

static void retry_later(ServerRuntime *rt, ServerConsole *c) {
  c->open_at_ms = deadline_after(clock_now_ms(), SERIAL_REOPEN_DELAY_MS);
  server_console_rearm(rt, c);
}

// Why an open of the device failed, as the log says it.
static Fault open_failure(const ServerConsole *c, int err) {
  const std::string &dev = c->serial.device;
  switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return {"missing", "waiting for " + dev + " (" + strerror(err) + "), trying every second"};
    case EBUSY:
      return {"busy", dev + " is in use by another program (opened for exclusive use), "
                            "trying every second"};
    default:
      return call_failed(c, "open", err);
  }
}

static void release_lock(ServerConsole *c) {
  if (c->serial.lock.empty()) return;
  if (serial_lock_release(c->serial.lock) != 0)
    server_log_always("%s: cannot remove lock file %s: %s", c->label.c_str(),
                      c->serial.lock.c_str(), strerror(errno));
  c->serial.lock.clear();
}

// Closes the device and lets its lock go; its timer is the caller's to set.
static void close_device(ServerRuntime *rt, ServerConsole *c) {
  c->serial.dtr_raise_at_ms = DEADLINE_NONE;  // the next open raises DTR and RTS anyway
  if (c->fd < 0) return;
  server_unwatch_console(rt, c);
  (void)ioctl(c->fd, TIOCNXCL);
  if (close(c->fd) != 0 && errno != EINTR)
    server_log_always("%s: close %s: %s", c->label.c_str(),
            c->serial.device.c_str(), strerror(errno));
  serial_console_forget_input(c);
  c->fd = -1;
  c->fd_hup = 0;
  c->serial.handover.active = 0;
  server_queue_clear(&c->input);
  release_lock(c);
}

// Takes the device's lock file before the device is opened, as the serial
// tools do. Returns true (also when no lock file can be made: said, and
// flock alone then keeps the device), or false with why in *fault.
static bool take_lock_file(ServerConsole *c, Fault *fault) {
  const std::string &dev = c->serial.device;
  char real[PATH_MAX];
  if (realpath(dev.c_str(), real) == nullptr) {
    *fault = open_failure(c, errno);
    return false;
  }
  const std::string path = std::string(SERIAL_LOCK_DIR) + "/" + serial_lock_name(real);
  pid_t holder = 0, stale = 0;
  const char *call = "";
  switch (serial_lock_take(path, &holder, &stale, &call)) {
    case SERIAL_LOCK_TAKEN:
      c->serial.lock = path;
      if (stale > 0)
        server_log_always("%s: removed stale lock file %s of process %d, which is gone",
                          c->label.c_str(), path.c_str(), static_cast<int>(stale));
      return true;
    case SERIAL_LOCK_HELD:
      if (holder > 0)
        *fault = {"lock file", dev + " is in use by another program (process " +
                                   std::to_string(holder) + ", lock file " + path +
                                   "), trying every second"};
      else
        *fault = {"lock file", dev + " is in use by another program (lock file " + path +
                                   " names no process; remove it if that is wrong), "
                                   "trying every second"};
      return false;
    case SERIAL_LOCK_UNUSABLE:
      if (repeated_first(&c->serial.lock_file_fault, "no lock file"))
        server_log_always("%s: cannot make lock file %s: %s; relying on flock alone",
                          c->label.c_str(), path.c_str(), strerror(errno));
      return true;
    case SERIAL_LOCK_FAILED:
      break;
  }
  *fault = call_failed(c, (std::string(call) + " " + path + " for").c_str(), errno);
  return false;
}

// Takes the device for this server alone and sets it up. Returns true, or
// false with why in *fault.
static bool take_device(ServerConsole *c, int fd, Fault *fault) {
  const std::string &dev = c->serial.device;
  if (!isatty(fd)) {
    *fault = {"not a terminal", dev + " is not a terminal, trying every second"};
    return false;
  }
  int r;
  do {
    r = flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0 && errno == EWOULDBLOCK) {
    *fault = {"busy", dev + " is in use by another program (locked), trying every second"};
    return false;
  }
  if (r != 0) {
    *fault = call_failed(c, "flock", errno);
    return false;
  }
  if (ioctl(fd, TIOCEXCL) != 0) {
    *fault = call_failed(c, "TIOCEXCL", errno);
    return false;
  }
  termios t{};
  if (tcgetattr(fd, &t) != 0) {
    *fault = call_failed(c, "tcgetattr", errno);
    return false;
  }
  serial_make_raw(&t, &c->serial.settings);
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    *fault = call_failed(c, "tcsetattr", errno);
    return false;
  }
  return true;
}

// Drivers may ignore what they cannot do without an error: say so.
static void check_settings(ServerConsole *c, int fd) {
  termios t{};
  SerialSettings has{};
  if (tcgetattr(fd, &t) != 0) return;
  serial_read_settings(&t, &has);
  if (serial_settings_equal(&has, &c->serial.settings)) return;
  server_log_always("%s: %s did not take %s (has %s)", c->label.c_str(),
          c->serial.device.c_str(), serial_format_settings(&c->serial.settings).c_str(),
          serial_format_settings(&has).c_str());
}

bool serial_console_open(ServerRuntime *rt, ServerConsole *c) {
  Fault fault;
  const bool was_faulty = c->serial.fault.count > 0;
  if (!take_lock_file(c, &fault)) {
    report_fault(c, fault);
    retry_later(rt, c);
    return false;
  }
  int fd;
  do {
    fd = open(c->serial.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const Fault failed = open_failure(c, errno);
    release_lock(c);
    report_fault(c, failed);
    retry_later(rt, c);
    return false;
  }
  if (!take_device(c, fd, &fault)) {
    (void)close(fd);
    release_lock(c);
    report_fault(c, fault);
    retry_later(rt, c);
    return false;
  }
  check_settings(c, fd);
  // What the board said while no one held the line (its answer to the
  // last server's logout among it) is for nobody.
  (void)tcflush(fd, TCIFLUSH);
  c->fd = fd;
  c->fd_hup = 0;
  c->open_at_ms = DEADLINE_NONE;
  (void)repeated_end(&c->serial.fault);
  serial_console_forget_input(c);
  server_queue_clear(&c->input);
  server_console_rearm(rt, c);
  server_watch_console(rt, c);
  const std::string settings = serial_format_settings(&c->serial.settings);
  // After a reported failure the recovery is worth a line without -v too.
  if (was_faulty)
    server_log_always("%s: opened %s at %s", c->label.c_str(),
            c->serial.device.c_str(), settings.c_str());
  else
    server_log_verbose(rt, "%s: opened %s at %s", c->label.c_str(), c->serial.device.c_str(),
                       settings.c_str());
  return was_faulty;
}

void serial_console_lost(ServerRuntime *rt, ServerConsole *c, int err) {
  close_device(rt, c);
  report_fault(c, {"missing", c->serial.device + " went away (" +
                                  (err != 0 ? strerror(err) : "hang-up") +
                                  "), reopening every second"});
  c->open_at_ms = deadline_after(clock_now_ms(), SERIAL_REOPEN_DELAY_MS);
}

// Drops (on) or raises DTR and RTS. A device without modem lines (a
// pseudo-terminal, some USB adapters) is said once.
static bool set_modem_lines(ServerConsole *c, bool drop) {
  int bits = TIOCM_DTR | TIOCM_RTS;
  if (ioctl(c->fd, drop ? TIOCMBIC : TIOCMBIS, &bits) == 0) return true;
  if (!repeated_first(&c->serial.modem_lines_fault, "no modem lines")) return false;
  server_log_always("%s: %s has no modem lines (%s: %s): dtr does nothing there",
                    c->label.c_str(), c->serial.device.c_str(), drop ? "TIOCMBIC" : "TIOCMBIS",
                    strerror(errno));
  return false;
}

constexpr RateRule HANGUP_LOG_RULE = {5, 1};

static void log_hangup(ServerConsole *c, long long now_ms, const std::string &what) {
  if (!rate_bucket_take(&c->serial.hangup_log, &HANGUP_LOG_RULE, now_ms, 1)) {
    c->serial.hangups_unlogged++;
    return;
  }
  if (c->serial.hangups_unlogged > 0)
    server_log_always("%s: hang-up: %s (and %lu more hang-ups not logged)", c->label.c_str(),
                      what.c_str(), c->serial.hangups_unlogged);
  else
    server_log_always("%s: hang-up: %s", c->label.c_str(), what.c_str());
  c->serial.hangups_unlogged = 0;
}

bool serial_console_end_session(ServerConsole *c) {
  const SerialSettings &s = c->serial.settings;
  serial_console_forget_input(c);
  if (c->fd >= 0) handover_begin(&c->serial.handover, clock_now_ms());
  if (s.logout.empty() && !s.dtr) return false;
  if (c->fd < 0) {
    log_hangup(c, clock_now_ms(), c->serial.device + " is not open, nothing sent");
    return false;
  }
  return true;
}

void serial_console_end_session_lines(ServerConsole *c) {
  const SerialSettings &s = c->serial.settings;
  const long long now = clock_now_ms();
  std::string done = s.logout.empty() ? "" : "logout sent";
  // The logout is on its way first; dropping DTR does not hold it back.
  if (s.dtr && c->serial.dtr_raise_at_ms == DEADLINE_NONE && set_modem_lines(c, true)) {
    c->serial.dtr_raise_at_ms = deadline_after(now, SERIAL_DTR_DROP_MS);
    done += done.empty() ? "DTR dropped" : ", DTR dropped";
  }
  if (!done.empty()) log_hangup(c, now, done);
}

static void tell_handed_over(ServerRuntime *rt, ServerConsole *c, HandoverEnd end) {
  const Handover &h = c->serial.handover;
  const char *how = end == HANDOVER_READY   ? "ready string seen"
                    : end == HANDOVER_LIMIT ? "the line never went quiet"
                                            : "the line went quiet";
  server_log_limited(rt, LOG_HANDOVER, clock_now_ms(),
                     "%s: handed over (%s): %llu bytes of the last session discarded",
                     c->label.c_str(), how, h.discarded);
}

size_t serial_console_take_output(ServerRuntime *rt, ServerConsole *c, uint8_t *bytes,
                                  size_t n) {
  const SerialSettings &s = c->serial.settings;
  HandoverCut cut;
  handover_feed(&c->serial.handover, s.settle_ms, s.ready, bytes, n, clock_now_ms(), &cut);
  consolelog_write(&c->log, c->label, bytes, cut.discard, CONSOLELOG_DISCARDED);
  consolelog_write(&c->log, c->label, bytes + cut.discard, n - cut.discard);
  if (cut.end != HANDOVER_GOING) tell_handed_over(rt, c, cut.end);
  const size_t rest = n - cut.discard;
  memmove(bytes + cut.prefix.size(), bytes + cut.discard, rest);
  memcpy(bytes, cut.prefix.data(), cut.prefix.size());
  return cut.prefix.size() + rest;
}

void serial_console_forget_input(ServerConsole *c) {
  ServerSerialPart *p = &c->serial;
  if (p->break_on && c->fd >= 0) (void)ioctl(c->fd, TIOCCBRK);
  p->break_on = 0;
  p->breaks.clear();
  p->break_at_ms = DEADLINE_NONE;
  p->break_drain_until_ms = DEADLINE_NONE;
  break_match_init(&p->brk);
  p->break_release_at_ms = DEADLINE_NONE;
}

void serial_console_scan_input(ServerRuntime *rt, ServerConsole *c, const uint8_t *bytes,
                               size_t n, std::vector<BreakPiece> *pieces) {
  ServerSerialPart *p = &c->serial;
  break_scan(&p->brk, p->settings.brk, bytes, n, pieces);
  p->break_release_at_ms =
      p->brk.held > 0 ? deadline_after(clock_now_ms(), BREAK_HOLD_MS) : DEADLINE_NONE;
  server_console_rearm(rt, c);
}

void serial_console_queue_break(ServerRuntime *rt, ServerConsole *c) {
  if (c->serial.breaks.size() < SERIAL_BREAKS_MAX)
    c->serial.breaks.push_back(c->input.len);
  else
    server_log_limited(rt, LOG_BREAK, clock_now_ms(), "%s: BREAK dropped: %zu already waiting",
                       c->label.c_str(), c->serial.breaks.size());
}

// Puts the next BREAK on the line once what was written before it has left
// (or has had SERIAL_BREAK_DRAIN_MS to). Not tcsendbreak: it would hold the
// whole server for the BREAK, and wait without limit for output that flow
// control holds up; TIOCSBRK and TIOCCBRK a deadline apart do the same.
static void start_break(ServerRuntime *rt, ServerConsole *c, long long now) {
  ServerSerialPart *p = &c->serial;
  int pending = 0;
  if (ioctl(c->fd, TIOCOUTQ, &pending) == 0 && pending > 0) {
    if (p->break_drain_until_ms == DEADLINE_NONE)
      p->break_drain_until_ms = deadline_after(now, SERIAL_BREAK_DRAIN_MS);
    if (!deadline_passed(p->break_drain_until_ms, now)) {
      p->break_at_ms = deadline_after(now, SERIAL_BREAK_POLL_MS);
      server_console_rearm(rt, c);
      return;
    }
  }
  p->break_drain_until_ms = DEADLINE_NONE;
  if (ioctl(c->fd, TIOCSBRK) != 0) {
    if (repeated_first(&p->break_fault, "no BREAK"))
      server_log_always("%s: cannot send a BREAK on %s (TIOCSBRK: %s)", c->label.c_str(),
                        p->device.c_str(), strerror(errno));
    p->breaks.erase(p->breaks.begin());
    return;
  }
  p->break_on = 1;
  p->break_at_ms = deadline_after(now, SERIAL_BREAK_MS);
  server_console_rearm(rt, c);
  server_log_limited(rt, LOG_BREAK, now, "%s: BREAK sent on %s", c->label.c_str(),
                     p->device.c_str());
}

size_t serial_console_write_limit(ServerRuntime *rt, ServerConsole *c) {
  ServerSerialPart *p = &c->serial;
  while (!p->breaks.empty() && p->breaks.front() == 0) {
    if (p->break_on || p->break_at_ms != DEADLINE_NONE) return 0;  // on, or waiting to drain
    start_break(rt, c, clock_now_ms());
    if (p->break_on || p->break_at_ms != DEADLINE_NONE) return 0;
  }
  return p->breaks.empty() ? c->input.len : p->breaks.front();
}

void serial_console_wrote(ServerConsole *c, size_t n) {
  for (size_t &at : c->serial.breaks) at -= n < at ? n : at;
}

bool serial_console_tick(ServerRuntime *rt, ServerConsole *c, long long now_ms,
                         std::vector<BreakPiece> *released) {
  ServerSerialPart *p = &c->serial;
  bool write_again = false;
  if (deadline_passed(p->dtr_raise_at_ms, now_ms)) {
    p->dtr_raise_at_ms = DEADLINE_NONE;
    if (c->fd >= 0) (void)set_modem_lines(c, false);
  }
  const HandoverEnd end =
      handover_expire(&p->handover, p->settings.settle_ms, p->settings.ready, now_ms);
  if (end != HANDOVER_GOING) tell_handed_over(rt, c, end);
  if (deadline_passed(p->break_at_ms, now_ms)) {
    p->break_at_ms = DEADLINE_NONE;
    if (p->break_on) {
      if (c->fd >= 0) (void)ioctl(c->fd, TIOCCBRK);
      p->break_on = 0;
      p->breaks.erase(p->breaks.begin());
    }
    write_again = true;  // what follows, and the next BREAK
  }
  if (deadline_passed(p->break_release_at_ms, now_ms)) {
    p->break_release_at_ms = DEADLINE_NONE;
    break_release(&p->brk, p->settings.brk, released);
  }
  return write_again;
}

// The board's answer to the logout at the server's stop, read and
// discarded until the line is handed over, or SERIAL_STOP_HANDOVER_MS.
static void hand_over_at_stop(ServerRuntime *rt, ServerConsole *c) {
  const SerialSettings &s = c->serial.settings;
  Handover *h = &c->serial.handover;
  const Deadline end = deadline_after(clock_now_ms(), SERIAL_STOP_HANDOVER_MS);
  handover_begin(h, clock_now_ms());
  for (;;) {
    const long long now = clock_now_ms();
    if (handover_expire(h, s.settle_ms, s.ready, now) != HANDOVER_GOING ||
        deadline_passed(end, now))
      break;
    const Deadline due = deadline_earliest(handover_deadline(h, s.settle_ms, s.ready), end);
    pollfd p{c->fd, POLLIN, 0};
    const int r = poll(&p, 1, deadline_poll_timeout(due, now));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;  // the deadline, looked at above
    uint8_t buf[4096 + HANDOVER_PREFIX_MAX];
    const ssize_t n = read(c->fd, buf, 4096);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    (void)serial_console_take_output(rt, c, buf, static_cast<size_t>(n));
  }
  server_log_verbose(rt, "%s: stop: %llu bytes of the board's answer discarded",
                     c->label.c_str(), h->discarded);
  h->active = 0;
}

void serial_console_close(ServerRuntime *rt, ServerConsole *c) {
  if (!console_is_serial(c)) return;
  // An owner still attached leaves the board as at a hang-up: the logout
  // goes in one write, and DTR stays down until the device is next opened.
  if (c->fd >= 0 && c->attached) {
    const SerialSettings &s = c->serial.settings;
    if (!s.logout.empty()) {
      ssize_t w;
      do {
        w = write(c->fd, s.logout.data(), s.logout.size());
      } while (w < 0 && errno == EINTR);
      if (w == static_cast<ssize_t>(s.logout.size()))
        server_log_always("%s: stop: logout sent", c->label.c_str());
      else
        server_log_always("%s: stop: logout not sent: %s", c->label.c_str(),
                          w < 0 ? strerror(errno) : "short write");
    }
    const bool dropped = s.dtr && set_modem_lines(c, true);
    if (dropped) server_log_always("%s: stop: DTR dropped", c->label.c_str());
    if (!s.logout.empty() || dropped) hand_over_at_stop(rt, c);
  } else if (c->fd >= 0 && c->serial.dtr_raise_at_ms != DEADLINE_NONE) {
    (void)set_modem_lines(c, false);  // a pulse cut short
  }
  close_device(rt, c);
}
