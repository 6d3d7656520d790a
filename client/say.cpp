/*
 * Rewrites text bound for a terminal so that a line starts at the left margin even in raw mode.
 * Messages printed to stderr reach stderr_write, which passes them through say_line_ends and
 * writes the result to the descriptor. The off_margin flag ties the parts together:
 * say_console_written sets it from the last console byte, and the function that ends the open line
 * clears it, so the line is ended once.
 */
#include "client/say.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

bool say_wants_crlf(bool terminal_raw, bool stream_is_terminal) {
  return terminal_raw && stream_is_terminal;
}

void say_to_crlf(const char *text, size_t n, char *last, std::string *out) {
  char prev = *last;
  for (size_t i = 0; i < n; i++) {
    // With *last at 0, "a\nb" becomes "a\r\nb"; had the previous write ended in '\r', a leading
    // '\n' would pass unchanged.
    if (text[i] == '\n' && prev != '\r') out->push_back('\r');
    out->push_back(text[i]);
    prev = text[i];
  }
  *last = prev;
}

void say_stream_init(SayStream *s, int fd) {
  s->fd = fd;
  s->terminal = isatty(fd) == 1;
  s->last = 0;
  s->scratch.clear();
}

void say_console_written(SayState *say, const void *data, size_t n) {
  if (n > 0) say->off_margin = static_cast<const char *>(data)[n - 1] != '\n';
}

bool say_off_margin(const SayState *say) { return say->off_margin != 0; }

bool say_take_open_line(SayState *say) {
  const bool open = say->off_margin != 0;
  say->off_margin = 0;
  return open;
}

void say_set_end_line_fd(SayState *say, int fd) { say->end_line_fd = fd; }

void say_end_line(SayState *say) {
  if (!say->off_margin || say->end_line_fd < 0) return;
  // Cleared before the write, so a later call does not repeat a failed attempt; only an
  // interrupted write is retried.
  say->off_margin = 0;
  ssize_t w;
  do w = write(say->end_line_fd, "\r\n", 2);
  while (w < 0 && errno == EINTR);
}

const char *say_line_ends(SayState *say, SayStream *s, const char *text, size_t *n) {
  if (*n == 0) return text;
  const bool fresh_line = s->terminal && say->off_margin;
  const bool raw = say->terminal_raw != nullptr && *say->terminal_raw != 0;
  const bool crlf = say_wants_crlf(raw, s->terminal);
  if (!fresh_line && !crlf) {
    s->last = text[*n - 1];
    return text;
  }
  s->scratch.clear();
  if (fresh_line) {
    s->scratch.append("\r\n");
    // The added CR LF counts as the last output, so text starting with '\n' still gets its own
    // '\r'.
    s->last = '\n';
    say->off_margin = 0;
  }
  if (crlf) {
    say_to_crlf(text, *n, &s->last, &s->scratch);
  } else {
    s->scratch.append(text, *n);
    s->last = text[*n - 1];
  }
  *n = s->scratch.size();
  // Points into the stream's scratch, so it holds only until the next call for the same stream.
  return s->scratch.data();
}

// Writes everything, as the plain stderr stream did: a terminal that takes
// nothing holds the writer up here just as it did there. The cookie is the
// SayState.
static ssize_t stderr_write(void *cookie, const char *buf, size_t n) {
  SayState *say = static_cast<SayState *>(cookie);
  fflush(stdout);
  size_t len = n;
  const char *out = say_line_ends(say, &say->err, buf, &len);
  size_t done = 0;
  while (done < len) {
    ssize_t w = write(say->err.fd, out + done, len - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return -1;
    done += static_cast<size_t>(w);
  }
  // Reports the caller's count, not the longer len, because stdio must not be told of more bytes
  // than it passed.
  return static_cast<ssize_t>(n);
}

int say_start(SayState *say, const volatile sig_atomic_t *terminal_raw) {
  say->terminal_raw = terminal_raw;
  say_stream_init(&say->err, STDERR_FILENO);
  cookie_io_functions_t io;
  memset(&io, 0, sizeof io);
  io.write = stderr_write;
  FILE *through = fopencookie(say, "w", io);
  if (through == nullptr) return -1;
  setvbuf(through, nullptr, _IONBF, 0);
  fflush(stderr);
  stderr = through;
  return 0;
}
