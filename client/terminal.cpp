#include "client/terminal.h"

#include "client/config.h"
#include "client/frame.h"
#include "client/io.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static int winch_pipe[2] = {-1, -1};

void terminal_make_raw(termios *t) {
  t->c_iflag |= IGNPAR;
  t->c_iflag &= ~static_cast<tcflag_t>(ISTRIP | INLCR | IGNCR | ICRNL | IUCLC |
                                       IXON | IXANY | IXOFF);
  t->c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHOE | ECHOK |
                                       ECHONL | IEXTEN);
  t->c_oflag &= ~static_cast<tcflag_t>(OPOST);
}

void terminal_restore(void) {
  if (g_config.have_saved_termios)
    tcsetattr(STDIN_FILENO, TCSANOW, &g_config.saved_termios);
}

// Records a window change for the loop; everything else happens there.
static void note_window_change(int) {
  int saved = errno;
  char one = 1;
  ssize_t ignored = write(winch_pipe[1], &one, 1);  // a full pipe has enough
  (void)ignored;
  errno = saved;
}

// Puts the terminal back, then lets the signal end the process as it would
// have (the handler is reset to the default on entry).
static void restore_and_die(int signo) {
  terminal_restore();
  raise(signo);
}

static void install_restoring_handlers(void) {
  static const int fatal[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE};
  atexit(terminal_restore);
  for (int signo : fatal) {
    struct sigaction old;
    if (sigaction(signo, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = restore_and_die;
    sa.sa_flags = SA_RESETHAND;
    sigaction(signo, &sa, nullptr);
  }
}

static void install_window_action(void) {
  if (pipe2(winch_pipe, O_NONBLOCK | O_CLOEXEC) < 0) {
    fprintf(stderr, "pipe() failed: %s\n", strerror(errno));
    exit(1);
  }
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = note_window_change;
  sa.sa_flags = 0;  // no SA_RESTART: a waiting poll returns and sees the pipe
  sigaction(SIGWINCH, &sa, nullptr);
}

void prepare_terminal(void) {
  termios work;
  if (tcgetattr(STDIN_FILENO, &work) < 0) {
    if (g_config.debug_level >= 1) fputs("ERROR tcgetattr!\n", stderr);
  } else {
    g_config.saved_termios = work;
    g_config.have_saved_termios = 1;
    install_restoring_handlers();
    terminal_make_raw(&work);
    tcsetattr(STDIN_FILENO, TCSANOW, &work);
  }
  install_window_action();
  report_window_size(0);
  fputs("Use CTRL-] to close connection.\n", stderr);
}

void report_window_size(int) {
  winsize ws;
  if (ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) != 0) return;
  PacketBuffer *buf = pbuf_alloc(FRAME_SMALL_BUFFER);
  if (buf == nullptr) return;
  frame_build_window_size(buf, g_config.console_number, ws.ws_row, ws.ws_col);
  if (send_frame(g_config.packet_fd, g_config.ifindex, buf) < 0)
    printf("sendto failed: %s\n", strerror(errno));
  pbuf_free(buf);
}

int terminal_winch_fd(void) { return winch_pipe[0]; }

int terminal_take_winch(void) {
  char drained[256];
  int count = 0;
  ssize_t n;
  while ((n = io_read(winch_pipe[0], drained, sizeof drained)) > 0)
    count += static_cast<int>(n);
  return count;
}
