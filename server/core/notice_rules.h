// Notices: what the server tells a station about a console in the console
// itself, as one line of console output sent to that station alone, since
// the frames have no other way to say it. A station whose keys are refused
// learns who owns the console and when it frees; a station that asks this
// server by its address for a console it does not offer learns which it
// does offer; the owner of a serial console learns that the device is
// absent, and that it is back.
//
// A notice never attaches anyone, never touches the owner's session and
// never enters a console's backlog or log. It answers only keys and window
// sizes (never a hang-up), only a real station (never a group address,
// never the server's own), and at most NOTICE_STATION_RULE per station,
// console and kind and NOTICE_GLOBAL_RULE in all, so that a storm of forged
// frames earns little. Pure: the caller sends, logs and keeps the time.
#pragma once

#include "server/core/ratelimit.h"
#include "server/core/state.h"

#include <ctime>
#include <string>

enum NoticeKind {
  NOTICE_NONE,
  NOTICE_IN_USE,          // keys for a console another station owns
  NOTICE_NO_CONSOLE,      // keys for a console not offered, sent to our own address
  NOTICE_DEVICE_ABSENT,   // to the owner: the serial device cannot be used
  NOTICE_DEVICE_BACK,     // to the owner: the serial device is open again
  NOTICE_WATCHING_KEYS,   // keys of a station that watches the console: a reminder
};

struct Notice {
  NoticeKind kind;
  int console;         // index into ServerState::consoles; -1 for NO_CONSOLE
  int number;          // the console's number, as the frame named it
  uint8_t station[6];  // the one station it goes to
};

// One per station, console and kind every 5 seconds (a bucket of 5 tokens
// gaining one a second, a notice costing all 5), and in all never more
// than 20 within any one second: 10 at once, then 10 a second.
constexpr RateRule NOTICE_STATION_RULE = {5, 1};
constexpr long long NOTICE_STATION_COST = 5;
constexpr RateRule NOTICE_GLOBAL_RULE = {10, 10};

struct ServerNotices {
  int quiet;  // -q: no notices at all
  ScanLimiter limit;
  // Notices not logged (-v) since the last line about one
  // (server/core/log_limits.h), sent or held back.
  unsigned long sent_unlogged;
  unsigned long held_unlogged;
};

void notice_init(ServerNotices *n, int quiet);

// What one received frame earns its sender, given what server_dispatch made
// of it: IN_USE for keys or a window size refused because another station
// owns the console (naming what this station may do there), WATCHING_KEYS
// for a watcher's keys,
// DEVICE_ABSENT for an attach to a serial console whose device is not open,
// NO_CONSOLE for well-formed keys from a real, allowed station for a console
// not offered, when the kernel classed the frame as addressed to this host
// (a broadcast may be meant for another server). Otherwise NOTICE_NONE.
void notice_for_frame(const ServerState *state, const ServerReceived *rx,
                      const ServerActions *actions, Notice *out);

// A notice about the serial console's device (DEVICE_ABSENT or
// DEVICE_BACK) for its owner; NOTICE_NONE when it has none.
void notice_for_device(const ServerState *state, int console, NoticeKind kind, Notice *out);

// Whether the limits let the notice go now; if so it is counted.
bool notice_allow(ServerNotices *n, const Notice *notice, long long now_ms);

// The notice's line, "\r\n[brantel-server: ...]\r\n", at most a frame's
// payload. owner_since is the local time at which the console's owner
// attached (for IN_USE), now_ms the monotonic time.
std::string notice_text(const ServerState *state, const Notice *notice, long long now_ms,
                        const struct tm *owner_since);

// To the owner of a console a reload ended: "\r\n[brantel-server: console 3
// (old-board) is no longer offered here]\r\n", or, when it changed, that it
// starts anew.
std::string notice_reload_text(const std::string &label, bool changed);

// A few words naming the kind, for the log.
const char *notice_kind_name(NoticeKind kind);
