// What the server tells its operator about itself: the line at the start,
// the one-line status a service manager shows, and the status block of
// SIGUSR2. Pure: the caller passes the times and writes the lines.
//
// None of them shows a serial console's logout= bytes: only what the
// console is (its program, or its device and line settings), who holds it
// and what passed.
#pragma once

#include "server/core/state.h"

#include <string>
#include <vector>

// Consoles by number; with several workers (server/core/workers.h), those
// of all of them, read together while none of them runs.
using ConsoleList = std::vector<const ServerConsole *>;
ConsoleList report_consoles(const std::vector<const ServerState *> &states);

// The interface as the reports show it.
struct ReportLink {
  const char *ifname;
  bool up;  // the packet socket is open
  unsigned long long socket_drops;  // frames the kernel dropped, since the start
};

// "program /bin/login", "program exec top (kept at hang-up)", "serial
// /dev/ttyUSB0 115200 8N1": what the console is. Control bytes are shown
// as '?', so the text stays on one line.
std::string report_console_what(const ServerConsole *c);

// What the operator is to know of how the console is set at the start:
// "; no hand-over: ..." for a serial console with settle=0 and no ready=,
// whose next owner is shown the last session's tail; else empty.
std::string report_console_caveat(const ServerConsole *c);

// "eth1 02:00:00:00:00:0b: console 0 (program /bin/login), console 1
// (serial /dev/ttyUSB0 115200 8N1)", by number; the address is left out
// while unknown.
// Consoles that would make the line longer than about `max` bytes are
// counted at its end instead ("and 200 more consoles").
std::string report_start_line(const ServerState *state, const char *ifname, size_t max);
// The same of `consoles` (the server's address and directory from state).
std::string report_start_line(const ServerState *state, const ConsoleList &consoles,
                              const char *ifname, size_t max);

// One line for a service manager's status: "eth1: 3 consoles, 1 attached
// (0 by 02:00:00:00:00:a1), 1 device absent (1 /dev/ttyUSB0)", or with
// "eth1 is down" first while the interface is away. At most about `max`
// bytes: what does not fit is counted.
std::string report_status_text(const ServerState *state, const ReportLink *link, size_t max);
std::string report_status_text(const ConsoleList &consoles, const ReportLink *link, size_t max);

// The status block, one line per entry: the server, then each console (by
// number) with its kind, program or device, owner and since when, idle
// time, bytes each way and drops. now_ms is the monotonic time, wall_ms the same moment in
// milliseconds since the epoch (for the local times shown).
std::vector<std::string> report_status_block(const ServerState *state, const ReportLink *link,
                                             long long now_ms, long long wall_ms);
std::vector<std::string> report_status_block(const ServerState *state,
                                             const ConsoleList &consoles, const ReportLink *link,
                                             long long now_ms, long long wall_ms);
