#include "client/signals.h"

#include <cerrno>
#include <cstring>
#include <initializer_list>

const int SIGNALS_FATAL[] = {
    SIGTERM, SIGHUP,  SIGINT,  SIGQUIT, SIGPIPE,   SIGUSR1,   SIGUSR2, SIGALRM,
    SIGABRT, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,    SIGXCPU,   SIGXFSZ, SIGVTALRM,
    SIGPROF, SIGSYS,  SIGIO,   SIGPWR,  SIGSTKFLT,
};
const int SIGNALS_FATAL_COUNT = static_cast<int>(sizeof SIGNALS_FATAL / sizeof SIGNALS_FATAL[0]);

// A handler takes no argument but the signal's number, so what handlers
// write and read is process-wide: these two are the client's only run-time
// statics (the exit handlers are given their records by on_exit).
//
// Written by the handlers while the loop waits, read and cleared by the
// loop once the wait is over and the signals are blocked again: the two
// never run at the same time.
static volatile sig_atomic_t seen;
// The run record's parts for the handler of a signal that ends the
// process, set once by signals_install before that handler is installed.
static const SignalsState *for_handler;

static void note_signal(int signo) {
  unsigned bit = signo == SIGWINCH ? SIGNALS_WINCH : signo == SIGTSTP ? SIGNALS_TSTP : SIGNALS_CONT;
  seen = static_cast<sig_atomic_t>(static_cast<unsigned>(seen) | bit);
}

// Hangs up first (the session must not outlive us), ends the line console
// output left open, then hands over to the terminal, which is put back
// before the signal ends the process. Every
// other signal waits while this runs (the action's mask). A later signal
// that ends the process finds the terminal put back; it tries the hang-up
// again only when the first one failed.
static void hang_up_and_die(int signo) {
  const SignalsState *s = for_handler;
  const int saved = errno;
  hangup_send_from_handler(s->hangup, latch_station(s->latch));
  say_end_line(s->say);
  errno = saved;
  terminal_end_by_signal(s->terminal, signo);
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

void signals_hold_window_changes(void) {
  // A blocked signal stays pending even while its action is the default.
  sigset_t winch;
  sigemptyset(&winch);
  sigaddset(&winch, SIGWINCH);
  sigprocmask(SIG_BLOCK, &winch, nullptr);
}

void signals_install(SignalsState *s, bool terminal) {
  sigset_t held;  // served by the loop after its wait
  sigemptyset(&held);
  sigaddset(&held, SIGWINCH);
  if (terminal) {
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
  sigprocmask(SIG_BLOCK, &blocked, &s->wait_mask);
  sigset_t after = s->wait_mask;
  for (int signo : {SIGWINCH, SIGTSTP, SIGCONT}) {
    if (sigismember(&held, signo)) sigaddset(&after, signo);
    sigdelset(&s->wait_mask, signo);
  }
  s->installed = true;
  // No SA_RESTART: the wait returns and the loop acts.
  install(SIGWINCH, note_signal, &held, 0, nullptr);
  if (terminal) {
    install(SIGTSTP, note_signal, &held, 0, nullptr);
    install(SIGCONT, note_signal, &held, 0, nullptr);
  }

  // The way out: no other signal interrupts it, and SIGTTOU (sent for
  // changing the terminal from the background) must not stop a process on
  // its way out. One call per signal both installs the action and reads the
  // old one; a signal that was ignored is given back to SIG_IGN.
  hangup_prepare(s->hangup);
  for_handler = s;
  sigset_t during;
  fatal_set(&during);
  for (int signo : {SIGTTOU, SIGWINCH, SIGTSTP, SIGCONT}) sigaddset(&during, signo);
  for (int i = 0; i < SIGNALS_FATAL_COUNT; i++) {
    int signo = SIGNALS_FATAL[i];
    struct sigaction old;
    if (install(signo, hang_up_and_die, &during, 0, &old) == 0 &&
        old.sa_handler == SIG_IGN)
      sigaction(signo, &old, nullptr);
  }
  sigprocmask(SIG_SETMASK, &after, nullptr);
}

const sigset_t *signals_wait_mask(const SignalsState *s) {
  return s->installed ? &s->wait_mask : nullptr;
}

unsigned signals_take(void) {
  unsigned bits = static_cast<unsigned>(seen);
  seen = 0;
  return bits;
}
