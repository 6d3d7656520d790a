// Scripts reach one server. A connection without a DESTMAC naming one
// station whose standard input is not a terminal reports no window size,
// so its first frame would be the script's first command, broadcast to
// every server of the segment that offers the console: it would run on
// each of them. So such a connection first broadcasts one scan request and
// gathers the replies for its console for a moment (a second, or the -w
// time when shorter): exactly one station offering it becomes the
// session's station before anything is sent; none, or several, end the run
// with one line and status 1, before any input is read.
#pragma once

#include "client/config.h"
#include "client/latch.h"

#include <cstddef>
#include <cstdint>
#include <string>

// How long the replies are gathered at most.
constexpr int64_t SCRIPT_SCAN_MS = 1000;
// Stations kept; beyond them the line says "or more".
constexpr int SCRIPT_SCAN_STATIONS = 16;

struct ScriptScan {
  uint8_t stations[SCRIPT_SCAN_STATIONS][6];  // in the order they replied
  int count;
  bool more;  // further stations replied
};

// Whether a connection scans first: connect mode, no DESTMAC naming one
// station, standard input not a terminal.
bool script_scan_applies(const ClientConfig *cfg, bool stdin_is_terminal);

// How long the replies are gathered: SCRIPT_SCAN_MS, or the -w time when
// shorter.
int64_t script_scan_wait_ms(const ClientConfig *cfg);

// Takes one received frame (its body, n bytes, from sender): a scan reply
// for cfg's console from a single station is noted once per station. Pure.
void script_scan_note(ScriptScan *s, const ClientConfig *cfg, const uint8_t *body, size_t n,
                      const uint8_t sender[6]);

// What the gathered replies leave: empty when exactly one station offers
// the console, else the line (with its line break) that ends the run: no
// station gives the no-answer line, several "brantel: console 0 on eth1 is
// offered by 3 stations (A, B, C): give DESTMAC". Pure.
std::string script_scan_refusal(const ClientConfig *cfg, const ScriptScan *s);

// Start-up: scans as above on g_config's packet socket and makes the one
// station the latch's (latch_choose), or ends the process with the line
// and status 1.
void script_scan_choose_or_exit(LatchState *latch);
