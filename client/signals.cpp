#include "client/signals.h"

#include "client/terminal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

const int SIGNALS_FATAL[] = {
    SIGTERM, SIGHUP,  SIGINT,  SIGQUIT, SIGPIPE,   SIGUSR1,   SIGUSR2, SIGALRM,
    SIGABRT, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,    SIGXCPU,   SIGXFSZ, SIGVTALRM,
    SIGPROF, SIGSYS,  SIGIO,   SIGPWR,  SIGSTKFLT,
};
const int SIGNALS_FATAL_COUNT = static_cast<int>(sizeof SIGNALS_FATAL / sizeof SIGNALS_FATAL[0]);

// Written by the handlers while the loop waits, read and cleared by the
// loop once the wait is over and the signals are blocked again: the two
// never run at the same time.
static volatile sig_atomic_t seen;
static sigset_t wait_mask;
static bool installed;

static void note_signal(int signo) {
  unsigned bit = signo == SIGWINCH ? SIGNALS_WINCH : signo == SIGTSTP ? SIGNALS_TSTP : SIGNALS_CONT;
  seen = static_cast<sig_atomic_t>(static_cast<unsigned>(seen) | bit);
}

// Puts the terminal back, then lets the signal end the process as it would
// have: the handler was reset to the default on entry (SA_RESETHAND) and the
// signal, raised again, is delivered as soon as the handler returns. A fault
// (SIGSEGV and the like) would also come again from the same instruction.
static void restore_and_die(int signo) {
  int saved = errno;
  terminal_restore();
  raise(signo);
  errno = saved;
}

static void fatal_set(sigset_t *set) {
  sigemptyset(set);
  for (int i = 0; i < SIGNALS_FATAL_COUNT; i++) sigaddset(set, SIGNALS_FATAL[i]);
}

static void install(int signo, void (*handler)(int), const sigset_t *mask, int flags) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sa.sa_mask = *mask;
  sa.sa_flags = flags;
  sigaction(signo, &sa, nullptr);
}

void signals_install(bool raw_terminal) {
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, SIGWINCH);
  if (raw_terminal) {
    sigaddset(&held, SIGTSTP);
    sigaddset(&held, SIGCONT);
  }
  sigprocmask(SIG_BLOCK, &held, &wait_mask);
  for (int signo : {SIGWINCH, SIGTSTP, SIGCONT}) sigdelset(&wait_mask, signo);
  installed = true;
  // No SA_RESTART: the wait returns and the loop acts.
  install(SIGWINCH, note_signal, &held, 0);
  if (!raw_terminal) return;
  install(SIGTSTP, note_signal, &held, 0);
  install(SIGCONT, note_signal, &held, 0);

  // While putting the terminal back, no other signal of the set interrupts
  // it, and SIGTTOU (sent for changing the terminal from the background)
  // must not stop a process on its way out.
  sigset_t during;
  fatal_set(&during);
  sigaddset(&during, SIGTTOU);
  for (int i = 0; i < SIGNALS_FATAL_COUNT; i++) {
    int signo = SIGNALS_FATAL[i];
    struct sigaction old;
    if (sigaction(signo, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    install(signo, restore_and_die, &during, SA_RESETHAND);
  }
  atexit(terminal_restore);
}

const sigset_t *signals_wait_mask(void) { return installed ? &wait_mask : nullptr; }

unsigned signals_take(void) {
  unsigned bits = static_cast<unsigned>(seen);
  seen = 0;
  return bits;
}

void signals_stop(void) {
  terminal_restore();
  struct sigaction dfl, old;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGTSTP, &dfl, &old);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
  raise(SIGTSTP);  // stops here until SIGCONT, which stays pending for the loop
  sigprocmask(SIG_BLOCK, &tstp, nullptr);
  sigaction(SIGTSTP, &old, nullptr);
}

void signals_block_fatal(sigset_t *old) {
  sigset_t set;
  fatal_set(&set);
  for (int signo : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigdelset(&set, signo);
  sigprocmask(SIG_BLOCK, &set, old);
}
