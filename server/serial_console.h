// Serial consoles at run time: opening, locking and setting up the device,
// and noticing when it goes away. The device's descriptor stands in the
// console's `master`, so the loop polls, reads and writes it as it does a
// program's terminal.
#pragma once

#include "server/runtime.h"

constexpr long long SERIAL_REOPEN_DELAY_MS = 1000;

// Opens the console's device without making it the controlling terminal,
// non-blocking, locks it for exclusive use (flock and TIOCEXCL) and sets it
// raw at the console's settings. When that fails (device missing, in use,
// not a terminal) the reason is reported once and the open is tried again
// SERIAL_REOPEN_DELAY_MS later.
void serial_console_open(ServerRuntime *rt, ServerConsole *c);

// The device reported end of file, hang-up or an error (err, 0 for end of
// file): unplugged. Closes it, reports it once and tries to open it again
// SERIAL_REOPEN_DELAY_MS later.
void serial_console_lost(ServerRuntime *rt, ServerConsole *c, int err);
