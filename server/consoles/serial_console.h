// Serial consoles (-s) at run time: opening, locking and setting up the
// device, noticing when it goes away, ending the board's session at a
// hang-up, BREAKs and the hand-over to the next owner. The device is opened
// as the console's `fd`, so the loop polls it and the console
// (server/consoles/console.h) reads and writes it as it does a program's terminal.
// This file never calls back into the console, nor tells the owner: what
// the console is to do next it returns.
#pragma once

#include "server/runtime/runtime.h"
#include "server/core/break_match.h"

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr long long SERIAL_REOPEN_DELAY_MS = 1000;
// How long `dtr` keeps DTR and RTS down at a hang-up.
constexpr long long SERIAL_DTR_DROP_MS = 500;
// A BREAK lasts as long as tcsendbreak's (a quarter second). It waits for
// the output before it to leave the line, polled, for at most
// SERIAL_BREAK_DRAIN_MS (a line held up by flow control could take forever).
constexpr long long SERIAL_BREAK_MS = 250;
constexpr long long SERIAL_BREAK_POLL_MS = 10;
constexpr long long SERIAL_BREAK_DRAIN_MS = 2000;
constexpr size_t SERIAL_BREAKS_MAX = 8;  // BREAKs waiting at once; more are dropped
// At the server's stop, the board's answer to the logout is waited for
// (and discarded) this long at most.
constexpr long long SERIAL_STOP_HANDOVER_MS = 2000;

// Opens the console's device without making it the controlling terminal,
// non-blocking, locks it for exclusive use (its lock file in
// SERIAL_LOCK_DIR, flock and TIOCEXCL) and sets it
// raw at the console's settings. When that fails (device missing, in use,
// not a terminal) the reason is reported once and the open is tried again
// SERIAL_REOPEN_DELAY_MS later. Returns true when the device opened after
// such a failure (logged): the owner is to be told it is back.
bool serial_console_open(ServerRuntime *rt, ServerConsole *c);

// The device reported end of file, hang-up or an error (err, 0 for end of
// file): unplugged. Closes it, reports it once and times the next open
// SERIAL_REOPEN_DELAY_MS later; the caller then tells the owner and sets
// the console's timer (console_read_output does).
void serial_console_lost(ServerRuntime *rt, ServerConsole *c, int err);

// The owner hung up or was replaced after the idle time: forgets the
// BREAKs of the input queue the caller has emptied, starts the hand-over
// (server/core/handover.h) to the next owner and says whether the board's
// session is to be ended now: true when the device is open and the settings
// ask for a logout or a `dtr` pulse. The caller then queues the logout as
// the only input, writes it and calls serial_console_end_session_lines. A
// device not open is logged. The caller sets the console's timer afterwards
// (console_end_session does).
bool serial_console_end_session(ServerConsole *c);

// With the logout on its way: `dtr` drops DTR and RTS until
// serial_console_tick raises them SERIAL_DTR_DROP_MS later; what was done
// is logged (a few lines, then one a second).
void serial_console_end_session_lines(ServerConsole *c);

// What is due of the console's serial deadlines: DTR and RTS raised again
// (dtr_raise_at_ms), the end of a hand-over, the end of a BREAK or a try to
// start one, input held back by break= released (appended to *released,
// for the caller to queue). Returns true when a BREAK ended: the input
// behind it may be written now. The deadlines themselves are read by
// server_console_next_deadline (server/runtime/watch.h).
bool serial_console_tick(ServerRuntime *rt, ServerConsole *c, long long now_ms,
                         std::vector<BreakPiece> *released);

// n bytes just read from the device at `bytes`, with room for
// HANDOVER_PREFIX_MAX more behind them: logged, and while the console is
// being handed over, cut to what the next owner is to see (rewritten in
// place, the discarded bytes marked in the log). Returns how many bytes are
// left to serve.
size_t serial_console_take_output(ServerRuntime *rt, ServerConsole *c, uint8_t *bytes,
                                  size_t n);

// The owner's input for a console with break=: appended to *pieces as the
// bytes to queue and the BREAKs between them (serial_console_queue_break);
// what may be the start of the break string is held back until it is known
// or BREAK_HOLD_MS has passed (serial_console_tick).
void serial_console_scan_input(ServerRuntime *rt, ServerConsole *c, const uint8_t *bytes,
                               size_t n, std::vector<BreakPiece> *pieces);

// A BREAK is to follow the input queued so far; beyond SERIAL_BREAKS_MAX
// waiting it is dropped (said with -v).
void serial_console_queue_break(ServerRuntime *rt, ServerConsole *c);

// How many queued input bytes may be written now: all of them, or those
// before the next BREAK; 0 while that BREAK is on the line or waits for
// the line's output to drain (it is started here when it is due).
size_t serial_console_write_limit(ServerRuntime *rt, ServerConsole *c);

// n bytes of the input queue were written.
void serial_console_wrote(ServerConsole *c, size_t n);

// The input queue is being emptied: its BREAKs and what break= holds go
// with it (a BREAK on the line is ended).
void serial_console_forget_input(ServerConsole *c);

// At the server's stop: an attached owner's board session is ended as at a
// hang-up (DTR left down) and the board's answer read and discarded until
// the line is handed over (at most SERIAL_STOP_HANDOVER_MS), so that it is
// not left for the next server to serve; then the device is closed and
// its lock file removed. Does nothing for a console that is not serial.
void serial_console_close(ServerRuntime *rt, ServerConsole *c);
