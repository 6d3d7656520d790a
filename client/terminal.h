// Raw mode for the local terminal, every way of putting it back, and the
// terminal's window size.
//
// This module alone writes and reads the saved attributes
// (g_config.saved_termios) and, in its record (TerminalState, one in the run
// record), knows whether they were saved and whether raw mode is on. This module puts
// the terminal back on every way out: exit() (an exit handler), a signal
// that ends the process (terminal_end_by_signal) and a stop
// (terminal_stop), and makes it raw again on a continue (terminal_resume).
// The signal module (client/signals.h) only catches: the handler of a
// signal that ends the process calls terminal_end_by_signal, and the loop
// serves a stop or a continue that the module recorded. This module calls
// nothing of it, and knows no network: the loop reports the window size.
//
// Who calls what, from where:
//   start-up, once:       prepare_terminal
//   the loop:             terminal_window_size, terminal_stop,
//                         terminal_resume, terminal_is_tty
//   the line ends of the client's own messages (client/say.h) read the
//   record's raw_now flag, wired to them by start-up
//   a handler of a signal that ends the process: terminal_end_by_signal
//   exit:                 terminal_restore (through the exit handler);
//                         being async-signal-safe, it may be called from
//                         anywhere
//   anyone (pure):        terminal_make_raw
#pragma once

#include <termios.h>

#include <csignal>

struct TerminalState {
  // g_config.saved_termios was read from a terminal: by prepare_terminal,
  // and again after a stop of our own (terminal_resume); what every way out
  // puts back.
  bool have_saved;
  // Our raw mode is on now. A handler may restore (and clear it) at any
  // moment: the loop changes the saved attributes only with every signal
  // held off (terminal_resume), and sets it before going raw.
  volatile sig_atomic_t raw_now;
};

// Applies the raw-mode changes to t: no echo, no line editing, no signals,
// no flow control, no character translation; c_cflag and c_cc untouched.
// Pure.
void terminal_make_raw(termios *t);

// Start-up, once, outside scan mode, after the first window-size report,
// after the output queue has started (client/output.h) and after the
// signal actions are installed (so that no way out of raw mode misses the
// restore). Saves the attributes of standard input in *t, registers the
// exit handler that puts them back, switches the terminal to raw mode and
// prints the close banner on standard error. When standard input is no
// terminal, only the banner. t must live until the process ends.
//
// The exit handler is registered after the output queue's, so it runs
// before it: what the queue still writes at exit, and the loss line, reach
// a terminal in its own mode.
void prepare_terminal(TerminalState *t);

// The terminal's window size now, into *rows and *cols. Returns false when
// standard input has no window size.
bool terminal_window_size(unsigned *rows, unsigned *cols);

// Whether standard input is a terminal (its attributes were saved).
bool terminal_is_tty(const TerminalState *t);

// Whether our raw mode is on now.
bool terminal_is_raw(const TerminalState *t);

// Puts the saved attributes back when the terminal is in raw mode; does
// nothing otherwise. Async-signal-safe.
void terminal_restore(TerminalState *t);

// The handler of a signal that ends the process, once it has done what
// must come first (the hang-up, ending the console's open line): puts the
// terminal back, then ends the process by signo as its default action
// would. Returns only to let that happen: the signal is delivered as soon
// as the handler returns. Async-signal-safe; keeps errno.
void terminal_end_by_signal(TerminalState *t, int signo);

// Loop, on a stop request (SIGTSTP): puts the terminal back and stops the
// process as SIGTSTP's default action would; returns once the process is
// continued (SIGCONT is then pending, blocked, for the loop to serve with
// terminal_resume). When the kernel discards the stop (an orphaned process
// group), raw mode comes back at once and the connection goes on.
// SIGTSTP must be blocked when this is called.
void terminal_stop(TerminalState *t);

// Loop, after a continue (SIGCONT): raw mode again, when standard input is
// a terminal we are in the foreground of, or one that is not our
// controlling terminal (no job control to wait for). After our own stop the
// attributes are read again first (they may have been changed meanwhile),
// and those are what the end puts back.
void terminal_resume(TerminalState *t);
