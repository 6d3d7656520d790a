#include "client/terminal.h"

#include "client/config.h"
#include "client/frame.h"
#include "client/outage.h"
#include "client/say.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Whether g_config.saved_termios holds attributes read from a terminal
// (standard input may be none), and whether the terminal is in our raw mode
// now. A handler may restore (and clear raw_now) at any moment: the loop
// changes the saved attributes only with every signal held off
// (terminal_resume), and sets raw_now before going raw (go_raw).
static bool have_saved;
static volatile sig_atomic_t raw_now;

void terminal_make_raw(termios *t) {
  t->c_iflag |= IGNPAR;
  t->c_iflag &= ~static_cast<tcflag_t>(ISTRIP | INLCR | IGNCR | ICRNL | IUCLC |
                                       IXON | IXANY | IXOFF);
  t->c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHOE | ECHOK |
                                       ECHONL | IEXTEN);
  t->c_oflag &= ~static_cast<tcflag_t>(OPOST);
}

bool terminal_is_raw(void) { return raw_now != 0; }

bool terminal_is_tty(void) { return have_saved; }

void terminal_restore(void) {
  if (!raw_now) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &g_config.saved_termios);
  raw_now = 0;
}

void terminal_end_by_signal(int signo) {
  int saved = errno;
  say_end_line();
  terminal_restore();
  // Every other signal waits while the handler runs (its action's mask), so
  // none can make the terminal raw again. Raised again with the default
  // action, the signal is delivered as soon as the handler returns; a fault
  // (SIGSEGV and the like) would also come again from the same instruction.
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigaction(signo, &dfl, nullptr);
  raise(signo);
  errno = saved;
}

// Raw mode from the saved attributes. The flag comes first, so that a
// signal arriving in between puts the terminal back all the same.
static void go_raw(void) {
  termios work = g_config.saved_termios;
  terminal_make_raw(&work);
  raw_now = 1;
  tcsetattr(STDIN_FILENO, TCSANOW, &work);
}

void terminal_resume(void) {
  if (!have_saved) return;
  // In the background the terminal belongs to someone else: leave it be
  // until we are brought to the foreground (another SIGCONT). A terminal
  // that is not our controlling terminal (setsid, or input from another
  // terminal) has no foreground for us to be in (tcgetpgrp fails): no job
  // control stands between us and it, so it is ours to make raw again.
  const pid_t foreground = tcgetpgrp(STDIN_FILENO);
  if (foreground >= 0 && foreground != getpgrp()) return;
  // The handlers that end the process read the saved attributes: none may
  // run while they change.
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &old);
  // After a stop of our own the terminal was given back; what it holds
  // now (the shell may have changed it) is what the end restores.
  termios now;
  if (!raw_now && tcgetattr(STDIN_FILENO, &now) == 0) g_config.saved_termios = now;
  go_raw();
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

void terminal_first_report(void) {
  // A change of size from here on is held until the loop waits, and
  // reported then (a blocked signal stays pending even while its action is
  // the default).
  sigset_t winch;
  sigemptyset(&winch);
  sigaddset(&winch, SIGWINCH);
  sigprocmask(SIG_BLOCK, &winch, nullptr);
  report_window_size(0);
}

void terminal_stop(void) {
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

void prepare_terminal(void) {
  termios work;
  if (tcgetattr(STDIN_FILENO, &work) < 0) {
    if (g_config.debug_level >= 1) fputs("ERROR tcgetattr!\n", stderr);
  } else {
    g_config.saved_termios = work;
    have_saved = true;
    atexit(terminal_restore);  // before raw mode: no exit may miss it
    go_raw();
  }
  fputs("Use CTRL-] to close connection.\n", stderr);
}

void report_window_size(int) {
  winsize ws;
  if (ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) != 0) return;
  PacketBuffer *buf = pbuf_alloc(FRAME_SMALL_BUFFER);
  if (buf == nullptr) return;
  frame_build_window_size(buf, g_config.console_number, ws.ws_row, ws.ws_col);
  // While the interface is gone nothing goes out; its return reports the
  // size then current.
  if (outage_send(buf) == SEND_FAILED) printf("sendto failed: %s\n", strerror(errno));
  pbuf_free(buf);
}
