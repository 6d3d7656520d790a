#include "server/sys/server_log.h"

#include "plumbing/stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

struct ServerLog {
  // Until server_log_open: standard error, polled for room.
  Stream out = {STDERR_FILENO, STDERR_FILENO, STREAM_POLLED};
  unsigned long dropped = 0;  // lines not written since the last note
  unsigned long dropped_total = 0;
};

ServerLog g_log;
// The workers write lines of their own: one at a time.
std::mutex g_log_lock;

// One attempt to write the whole line; never waits. A line cut short is
// counted as lost: the rest is not sent later.
bool write_now(const char *line, size_t n) {
  return stream_write_some(&g_log.out, line, n) == static_cast<ssize_t>(n);
}

void put_line(const char *line, size_t n) {
  std::lock_guard<std::mutex> held(g_log_lock);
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
  stream_close(&g_log.out);
  stream_open(&g_log.out, fd);
}

void server_log_valways(const char *fmt, va_list ap) {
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

void server_log_always(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  server_log_valways(fmt, ap);
  va_end(ap);
}

unsigned long server_log_dropped_total(void) { return g_log.dropped_total; }
