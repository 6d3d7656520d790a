// Signals of a connection: this module catches them and hands them on; what
// they do to the terminal is the terminal module's (client/terminal.h).
//
// Window changes, stop requests (SIGTSTP) and continues (SIGCONT) are
// blocked except while the loop waits in ppoll with signals_wait_mask();
// their handlers only record that they came, and the loop acts on them
// after its wait (signals_take). The handler of a signal that ends the
// process hangs up the session (client/hangup.h), ends the line console
// output left open (client/say.h) and then calls terminal_end_by_signal,
// which puts the terminal back and lets the signal end the process as if
// nothing had caught it (all async-signal-safe: one sendto, one write,
// tcsetattr).
#pragma once

#include "client/hangup.h"
#include "client/latch.h"
#include "client/say.h"
#include "client/terminal.h"

#include <signal.h>

enum : unsigned {
  SIGNALS_WINCH = 1u << 0,
  SIGNALS_TSTP = 1u << 1,
  SIGNALS_CONT = 1u << 2,
};

// Every signal whose default action ends the process, and which brantel
// catches to hang up and put the terminal back first (those that were
// ignored when the program started stay ignored).
extern const int SIGNALS_FATAL[];
extern const int SIGNALS_FATAL_COUNT;

// The signals' record (one in the run record): the loop's wait mask, and
// the parts of the run record that the handler of a signal that ends the
// process works on, which the caller sets before signals_install.
struct SignalsState {
  sigset_t wait_mask;
  bool installed;
  HangupState *hangup;
  const LatchState *latch;  // where the hang-up goes (latch_station)
  SayState *say;
  TerminalState *terminal;
};

// Holds window changes from now on (blocked until the loop waits): the
// first window-size report goes out before the actions are installed, and
// a change meanwhile is reported by the loop.
void signals_hold_window_changes(void);

// Start-up, once, outside scan mode (which holds no session to end), before
// prepare_terminal: installs the window-change action and the hanging-up
// handlers. With terminal (standard input is a terminal, so raw mode will
// be on), also the stop and continue actions. s must live until the
// process ends.
void signals_install(SignalsState *s, bool terminal);

// The mask to wait with: the one in force when signals_install ran; null
// before.
const sigset_t *signals_wait_mask(const SignalsState *s);

// The SIGNALS_ bits of what came since the last call, cleared.
unsigned signals_take(void);
