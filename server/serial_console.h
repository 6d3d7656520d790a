// Serial consoles at run time: opening, locking and setting up the device,
// and noticing when it goes away. The device is opened as the
// console's `fd`, so the loop polls, reads and writes it as it does a
// program's terminal.
#pragma once

#include "server/runtime.h"

constexpr long long SERIAL_REOPEN_DELAY_MS = 1000;
// How long `dtr` keeps DTR and RTS down at a hang-up.
constexpr long long SERIAL_DTR_DROP_MS = 500;

// Opens the console's device without making it the controlling terminal,
// non-blocking, locks it for exclusive use (its lock file in
// SERIAL_LOCK_DIR, flock and TIOCEXCL) and sets it
// raw at the console's settings. When that fails (device missing, in use,
// not a terminal) the reason is reported once and the open is tried again
// SERIAL_REOPEN_DELAY_MS later.
void serial_console_open(ServerRuntime *rt, ServerConsole *c);

// The device reported end of file, hang-up or an error (err, 0 for end of
// file): unplugged. Closes it, reports it once and tries to open it again
// SERIAL_REOPEN_DELAY_MS later.
void serial_console_lost(ServerRuntime *rt, ServerConsole *c, int err);

// The owner hung up or was replaced after the idle time: ends the board's
// session as the settings ask, each step logged. The logout is queued as
// the only input (the caller has emptied the queue); `dtr` drops DTR and
// RTS until serial_console_tick raises them SERIAL_DTR_DROP_MS later.
void serial_console_end_session(ServerRuntime *rt, ServerConsole *c);

// Raises DTR and RTS again once their time is up (dtr_raise_at_ms).
void serial_console_tick(ServerConsole *c, long long now_ms);

// At the server's stop: an attached owner's board session is ended as at a
// hang-up (DTR left down), then the device closed and its lock file
// removed. Does nothing for a console that is not serial.
void serial_console_close(ServerRuntime *rt, ServerConsole *c);
