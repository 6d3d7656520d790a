// Raw mode for the local terminal and window-size reports.
//
// The SIGWINCH action only records the change (a byte on a self-pipe); the
// connection loop polls the pipe and sends one report per recorded change.
// Once raw mode is on, the saved attributes are put back on every way out:
// exit(), and the signals that end the process.
#pragma once

#include <termios.h>

// Applies the raw-mode changes to t: no echo, no line editing, no signals,
// no flow control, no character translation; c_cflag and c_cc untouched.
void terminal_make_raw(termios *t);

// Saves the attributes of standard input, switches it to raw mode, installs
// the window-change action and the restoring handlers, sends the first
// window-size report and prints the close banner on standard error.
void prepare_terminal(void);

// Sends one window-size report with the terminal's current size. Does
// nothing when standard input has no window size. Not for signal context.
void report_window_size(int signo);

// Read end of the window-change pipe, or -1 before prepare_terminal.
int terminal_winch_fd(void);

// Drains the window-change pipe; returns the number of changes recorded.
int terminal_take_winch(void);

// Puts the saved attributes back, if any were saved. Async-signal-safe.
void terminal_restore(void);
