#include "client/terminal.h"

#include "client/config.h"
#include "client/frame.h"
#include "client/outage.h"
#include "client/signals.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

// The terminal's state is this module's: whether g_config.saved_termios
// holds attributes read from a terminal (standard input may be none), and
// whether the terminal is in our raw mode now (read by the restoring signal
// handlers).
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
  // until we are brought to the foreground (another SIGCONT).
  if (tcgetpgrp(STDIN_FILENO) != getpgrp()) return;
  sigset_t old;
  signals_block_fatal(&old);
  // After a stop of our own the terminal was given back; what it holds
  // now (the shell may have changed it) is what the end restores.
  termios now;
  if (!raw_now && tcgetattr(STDIN_FILENO, &now) == 0) g_config.saved_termios = now;
  go_raw();
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

void prepare_terminal(void) {
  termios work;
  bool raw = false;
  if (tcgetattr(STDIN_FILENO, &work) < 0) {
    if (g_config.debug_level >= 1) fputs("ERROR tcgetattr!\n", stderr);
  } else {
    g_config.saved_termios = work;
    have_saved = true;
    raw = true;
  }
  signals_install(raw);  // before raw mode: no way out may miss the restore
  if (raw) go_raw();
  report_window_size(0);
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
