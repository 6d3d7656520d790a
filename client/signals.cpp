#include "client/signals.h"

#include "client/hangup.h"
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
// Set by the first signal that ends the process: a later one only ends it.
static volatile sig_atomic_t ending;
static sigset_t wait_mask;
static bool installed;

static void note_signal(int signo) {
  unsigned bit = signo == SIGWINCH ? SIGNALS_WINCH : signo == SIGTSTP ? SIGNALS_TSTP : SIGNALS_CONT;
  seen = static_cast<sig_atomic_t>(static_cast<unsigned>(seen) | bit);
}

// Hangs up (the session must not outlive us), puts the terminal back, then
// lets the signal end the process as it would have: the handler was reset
// to the default on entry (SA_RESETHAND) and the signal, raised again, is
// delivered as soon as the handler returns. A fault (SIGSEGV and the like)
// would also come again from the same instruction. Every other signal waits
// while this runs (the action's mask), so none can interrupt the hang-up or
// make the terminal raw again.
static void hang_up_and_die(int signo) {
  int saved = errno;
  if (!ending) {
    ending = 1;
    hangup_send_from_handler();
    terminal_restore();
  }
  raise(signo);
  errno = saved;
}

static void fatal_set(sigset_t *set) {
  sigemptyset(set);
  for (int i = 0; i < SIGNALS_FATAL_COUNT; i++) sigaddset(set, SIGNALS_FATAL[i]);
}

// The fatal signals that come from outside; the others are faults of the
// program itself, which cannot wait.
static void async_fatal_set(sigset_t *set) {
  fatal_set(set);
  for (int signo : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigdelset(set, signo);
}

static int install(int signo, void (*handler)(int), const sigset_t *mask, int flags,
                   struct sigaction *old) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sa.sa_mask = *mask;
  sa.sa_flags = flags;
  return sigaction(signo, &sa, old);
}

void signals_install(bool raw_terminal) {
  sigset_t held;  // served by the loop after its wait
  sigemptyset(&held);
  sigaddset(&held, SIGWINCH);
  if (raw_terminal) {
    sigaddset(&held, SIGTSTP);
    sigaddset(&held, SIGCONT);
  }
  // While the actions change, the fatal signals wait too: one that was
  // ignored at the start has our action for a moment before it is ignored
  // again, and setting SIG_IGN discards it if it came meanwhile.
  sigset_t blocked;
  async_fatal_set(&blocked);
  for (int signo : {SIGWINCH, SIGTSTP, SIGCONT})
    if (sigismember(&held, signo)) sigaddset(&blocked, signo);
  sigprocmask(SIG_BLOCK, &blocked, &wait_mask);
  sigset_t after = wait_mask;
  for (int signo : {SIGWINCH, SIGTSTP, SIGCONT}) {
    if (sigismember(&held, signo)) sigaddset(&after, signo);
    sigdelset(&wait_mask, signo);
  }
  installed = true;
  // No SA_RESTART: the wait returns and the loop acts.
  install(SIGWINCH, note_signal, &held, 0, nullptr);
  if (raw_terminal) {
    install(SIGTSTP, note_signal, &held, 0, nullptr);
    install(SIGCONT, note_signal, &held, 0, nullptr);
  }

  // The way out: no other signal interrupts it, and SIGTTOU (sent for
  // changing the terminal from the background) must not stop a process on
  // its way out. One call per signal both installs the action and reads the
  // old one; a signal that was ignored is given back to SIG_IGN.
  hangup_prepare();
  sigset_t during;
  fatal_set(&during);
  for (int signo : {SIGTTOU, SIGWINCH, SIGTSTP, SIGCONT}) sigaddset(&during, signo);
  for (int i = 0; i < SIGNALS_FATAL_COUNT; i++) {
    int signo = SIGNALS_FATAL[i];
    struct sigaction old;
    if (install(signo, hang_up_and_die, &during, SA_RESETHAND, &old) == 0 &&
        old.sa_handler == SIG_IGN)
      sigaction(signo, &old, nullptr);
  }
  sigprocmask(SIG_SETMASK, &after, nullptr);
  if (raw_terminal) atexit(terminal_restore);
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
  // Stops here until SIGCONT, which stays pending (blocked) for the loop.
  // In an orphaned process group (brantel leads its own session, or the
  // shell that started it is gone) the kernel discards the stop instead,
  // as nobody would be left to continue it, and this returns at once.
  raise(SIGTSTP);
  sigprocmask(SIG_BLOCK, &tstp, nullptr);
  sigaction(SIGTSTP, &old, nullptr);
  sigset_t pending;
  if (sigpending(&pending) == 0 && !sigismember(&pending, SIGCONT))
    terminal_resume();  // never stopped: raw again at once
}

void signals_block_fatal(sigset_t *old) {
  sigset_t set;
  async_fatal_set(&set);
  sigprocmask(SIG_BLOCK, &set, old);
}
