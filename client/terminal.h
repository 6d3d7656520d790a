// Raw mode for the local terminal and window-size reports.
//
// Window changes are reported by the connection loop after its wait (see
// client/signals.h). Once raw mode is on, the saved attributes are put back
// on every way out: exit(), a stop (SIGTSTP), and the signals that end the
// process; a continue (SIGCONT) makes the terminal raw again.
#pragma once

#include <termios.h>

// Applies the raw-mode changes to t: no echo, no line editing, no signals,
// no flow control, no character translation; c_cflag and c_cc untouched.
void terminal_make_raw(termios *t);

// Saves the attributes of standard input, installs the signal actions
// (client/signals.h), switches the terminal to raw mode, sends the first
// window-size report and prints the close banner on standard error.
void prepare_terminal(void);

// Sends one window-size report with the terminal's current size. Does
// nothing when standard input has no window size. Not for signal context.
void report_window_size(int signo);

// Whether standard input is a terminal (its attributes were saved).
bool terminal_is_tty(void);

// Puts the saved attributes back when the terminal is in raw mode.
// Async-signal-safe.
void terminal_restore(void);

// Whether our raw mode is on now.
bool terminal_is_raw(void);

// After a continue: raw mode again, when standard input is a terminal we
// are in the foreground of. After our own stop the attributes are read
// again first (they may have been changed meanwhile).
void terminal_resume(void);
