#include "server/serial_console.h"

#include "server/clock.h"
#include "server/log.h"
#include "server/serial.h"
#include "server/watch.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

// A failure of the device is told once: the same kind again, on every
// attempt a second, is not repeated. Kinds: "missing" (a device that went
// away is missing too), "busy", or the failing call with its reason.
struct Fault {
  std::string kind;
  std::string text;
};

static void report_fault(ServerConsole *c, const Fault &fault) {
  if (fault.kind == c->serial_fault) return;
  server_log_say("console %d: %s", c->number, fault.text.c_str());
  c->serial_fault = fault.kind;
}

static Fault call_failed(const ServerConsole *c, const char *call, int err) {
  std::string reason = std::string(call) + " " + c->device + ": " + strerror(err);
  return {reason, reason + ", trying every second"};
}

static void retry_later(ServerRuntime *rt, ServerConsole *c) {
  c->restart_at_ms = server_now_ms() + SERIAL_REOPEN_DELAY_MS;
  server_console_rearm(rt, c);
}

static void close_device(ServerRuntime *rt, ServerConsole *c) {
  if (c->master < 0) return;
  server_unwatch_console(rt, c);
  (void)ioctl(c->master, TIOCNXCL);
  if (close(c->master) != 0 && errno != EINTR)
    server_log_say("console %d: close %s: %s", c->number,
            c->device.c_str(), strerror(errno));
  c->master = -1;
  c->master_hup = 0;
  server_queue_clear(&c->input);
}

// Why an open of the device failed, as the log says it.
static Fault open_failure(const ServerConsole *c, int err) {
  const std::string &dev = c->device;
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

// Takes the device for this server alone and sets it up. Returns true, or
// false with why in *fault.
static bool take_device(ServerConsole *c, int fd, Fault *fault) {
  const std::string &dev = c->device;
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
  serial_make_raw(&t, &c->serial);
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
  if (serial_settings_equal(&has, &c->serial)) return;
  server_log_say("console %d: %s did not take %s (has %s)", c->number,
          c->device.c_str(), serial_format_settings(&c->serial).c_str(),
          serial_format_settings(&has).c_str());
}

void serial_console_open(ServerRuntime *rt, ServerConsole *c) {
  int fd;
  do {
    fd = open(c->device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    report_fault(c, open_failure(c, errno));
    retry_later(rt, c);
    return;
  }
  Fault fault;
  if (!take_device(c, fd, &fault)) {
    (void)close(fd);
    report_fault(c, fault);
    retry_later(rt, c);
    return;
  }
  check_settings(c, fd);
  const bool was_faulty = !c->serial_fault.empty();
  c->master = fd;
  c->master_hup = 0;
  c->restart_at_ms = -1;
  c->serial_fault.clear();
  server_queue_clear(&c->input);
  server_console_rearm(rt, c);
  server_watch_console(rt, c);
  const std::string settings = serial_format_settings(&c->serial);
  // After a reported failure the recovery is worth a line without -v too.
  if (was_faulty)
    server_log_say("console %d: opened %s at %s", c->number,
            c->device.c_str(), settings.c_str());
  else
    server_log(rt, "console %d: opened %s at %s", c->number, c->device.c_str(),
               settings.c_str());
}

void serial_console_lost(ServerRuntime *rt, ServerConsole *c, int err) {
  close_device(rt, c);
  report_fault(c, {"missing", c->device + " went away (" +
                                  (err != 0 ? strerror(err) : "hang-up") +
                                  "), reopening every second"});
  retry_later(rt, c);
}
