// Signals of a connection.
//
// Window changes, stop requests (SIGTSTP) and continues (SIGCONT) are
// blocked except while the loop waits in ppoll with signals_wait_mask();
// their handlers only record that they came, and the loop acts on them
// after its wait (signals_take). Signals that end the process hang up the
// session (client/hangup.h) and put the terminal back first (both
// async-signal-safe: one sendto, tcsetattr), and then end it by the same
// signal, as if nothing had been caught.
#pragma once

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

// Installs the window-change action and the hanging-up handlers (outside
// scan mode, which holds no session to end). With raw_terminal, also the
// stop and continue actions.
void signals_install(bool raw_terminal);

// The mask to wait with: the one in force when signals_install ran.
const sigset_t *signals_wait_mask(void);

// The SIGNALS_ bits of what came since the last call, cleared.
unsigned signals_take(void);

// Puts the terminal back and stops the process as SIGTSTP would have;
// returns once the process is continued (SIGCONT is then pending). When the
// kernel discards the stop (an orphaned process group), raw mode comes back
// at once and the connection goes on.
void signals_stop(void);

// Holds off the asynchronous signals that end the process (for a change of
// the saved terminal attributes, which their handlers read); *old receives
// the mask to put back with sigprocmask(SIG_SETMASK, old, nullptr).
void signals_block_fatal(sigset_t *old);
