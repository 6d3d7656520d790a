#include "server/log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

enum LogMode { LOG_DIRECT, LOG_PRIVATE, LOG_SEND, LOG_POLL };

struct ServerLog {
  int fd = 2;
  LogMode mode = LOG_POLL;
  unsigned long dropped = 0;  // lines not written since the last note
  unsigned long dropped_total = 0;
};

ServerLog g_log;

// One attempt to write the whole line; never waits.
bool write_now(const char *line, size_t n) {
  ssize_t w;
  switch (g_log.mode) {
    case LOG_SEND:
      w = send(g_log.fd, line, n, MSG_DONTWAIT | MSG_NOSIGNAL);
      break;
    case LOG_POLL: {
      pollfd p = {g_log.fd, POLLOUT, 0};
      if (poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT)) return false;
      w = write(g_log.fd, line, n);
      break;
    }
    default:
      w = write(g_log.fd, line, n);
      break;
  }
  if (w < 0 && errno == EINTR) w = write(g_log.fd, line, n);
  // A line cut short is counted as lost: the rest is not sent later.
  return w == static_cast<ssize_t>(n);
}

void put_line(const char *line, size_t n) {
  if (g_log.dropped > 0) {
    char note[96];
    int len = snprintf(note, sizeof note,
                       "brantel-server: %lu log line%s dropped: standard error was full\n",
                       g_log.dropped, g_log.dropped == 1 ? "" : "s");
    if (!write_now(note, static_cast<size_t>(len))) {
      g_log.dropped++;
      g_log.dropped_total++;
      return;
    }
    g_log.dropped = 0;
  }
  if (!write_now(line, n)) {
    g_log.dropped++;
    g_log.dropped_total++;
  }
}

}  // namespace

void server_log_open(int fd) {
  int saved = errno;
  g_log.fd = fd;
  g_log.mode = LOG_POLL;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    errno = saved;
    return;
  }
  if (S_ISREG(st.st_mode)) {
    g_log.mode = LOG_DIRECT;
  } else if (S_ISSOCK(st.st_mode)) {
    g_log.mode = LOG_SEND;
  } else {
    char path[40];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    int own = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own >= 0) {
      g_log.fd = own;
      g_log.mode = LOG_PRIVATE;
    }
  }
  errno = saved;
}

void server_log_vsay(const char *fmt, va_list ap) {
  int saved = errno;
  char line[SERVER_LOG_LINE_MAX];
  const size_t prefix = strlen("brantel-server: ");
  memcpy(line, "brantel-server: ", prefix);
  int len = vsnprintf(line + prefix, sizeof line - prefix - 1, fmt, ap);
  size_t n = prefix + (len < 0 ? 0 : static_cast<size_t>(len));
  if (n > sizeof line - 2) n = sizeof line - 2;
  line[n++] = '\n';
  put_line(line, n);
  errno = saved;
}

void server_log_say(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  server_log_vsay(fmt, ap);
  va_end(ap);
}

unsigned long server_log_dropped_total(void) { return g_log.dropped_total; }
