// Telling a service manager how the server is, in the datagram protocol of
// sd_notify(3), spoken directly: one datagram of "NAME=value" lines on an
// AF_UNIX socket named by $NOTIFY_SOCKET (a path, or with a leading '@' a
// name in the abstract namespace). Not through libsystemd: the programs are
// linked so that only the C library is loaded at their start.
//
// Pure: the parsing and the messages; the server's own socket and timing are
// in server/run/service_manager.h.
#pragma once

#include "plumbing/deadline.h"
#include "plumbing/repeated.h"

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <string>

// Where notifications go, and what has been said.
struct ServerNotify {
  int fd = -1;  // -1: no service manager asked (the rest is unused)
  sockaddr_un addr{};
  socklen_t addr_len = 0;
  long long watchdog_ms = -1;     // WATCHDOG=1 this often, -1 for never
  Deadline watchdog_at_ms = DEADLINE_NONE;  // the next one
  int ready_due = 0;              // READY=1 is still to be sent (it was refused)
  std::string status;             // the STATUS= last sent
  long long status_sent_ms = -1;  // when, -1 for never
  int status_due = 0;             // something changed since
  Deadline check_at_ms = DEADLINE_NONE;     // the next look for changes nobody announced
  Repeated send_fault;            // a failed send, logged once for the server's life
};

// A status goes out at most this often, however fast things change; the
// status is also looked at this often for changes that nothing announces
// (a device that went away, the interface).
constexpr long long NOTIFY_STATUS_MIN_MS = 500;
constexpr long long NOTIFY_STATUS_CHECK_MS = 2000;
// STATUS= is shown on one line by `systemctl status`; longer is cut.
constexpr size_t NOTIFY_STATUS_MAX = 1000;

// Reads $NOTIFY_SOCKET into *addr and *len. An abstract name ('@' first)
// has the '@' turned into the leading NUL and its length counts no
// terminator. Returns 0, or -1 for an empty or missing value, a relative
// path, or one too long for sun_path.
int notify_parse_address(const char *text, sockaddr_un *addr, socklen_t *len);

// The watchdog's interval: half of $WATCHDOG_USEC (decimal microseconds),
// so that a late pass still keeps it fed, at least 1 ms. -1 when there is
// none: no or a bad value, 0, or $WATCHDOG_PID set and not `self`.
long long notify_watchdog_interval_ms(const char *usec, const char *pid, pid_t self);

// One "NAME=value\n" line; a value's line ends and other control bytes
// become spaces, so a value never adds a line of its own.
std::string notify_field(const char *name, const std::string &value);
