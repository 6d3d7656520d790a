#include "client/sessionlog.h"

#include "plumbing/stamp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

void sessionlog_init(SessionLog *log, const char *path, int timestamps) {
  log->path = path;
  log->fd = -1;
  log->timestamps = timestamps;
  log->at_line_start = 1;
  log->failed = false;
  log->unlogged = 0;
}

int sessionlog_open(SessionLog *log, std::string *why) {
  // O_NONBLOCK: a FIFO must not hold the open up; it is refused below.
  const int fd = open(log->path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                      0600);
  if (fd < 0) {
    const int err = errno;
    // ENXIO: a FIFO nobody reads.
    *why = err == ELOOP   ? "a symbolic link, not followed"
           : err == ENXIO ? "not a regular file"
                          : std::string("open: ") + strerror(err);
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = "not a regular file";
    close(fd);
    return -1;
  }
  log->fd = fd;
  log->failed = false;
  return 0;
}

size_t sessionlog_logged(int at_line_start, size_t stamp_len, const uint8_t *bytes, size_t n,
                         size_t written) {
  size_t used = 0, i = 0;
  for (; i < n; i++) {
    if (at_line_start) used += stamp_len;
    if (used + 1 > written) break;
    used++;
    at_line_start = bytes[i] == '\n';
  }
  return i;
}

static void stop_failed(SessionLog *log, const char *why, uint64_t lost) {
  fprintf(stderr, "brantel: session log %s: %s: logging stopped, the session goes on\n", log->path,
          why);
  close(log->fd);
  log->fd = -1;
  log->failed = true;
  log->unlogged += lost;
}

void sessionlog_write(SessionLog *log, const uint8_t *bytes, size_t n) {
  if (log->path == nullptr || n == 0) return;
  if (log->fd < 0) {
    // Stopped: the stamps still follow the console's lines, so that a log
    // started again mid-line stamps the next line, not the rest of this one.
    log->at_line_start = bytes[n - 1] == '\n';
    if (log->failed) log->unlogged += n;
    return;
  }
  char stamp[STAMP_MAX];
  if (log->timestamps) stamp_now(stamp);
  const int start = log->at_line_start;
  std::string out;
  stamp_frame(&log->at_line_start, log->timestamps ? stamp : nullptr, bytes, n, &out);
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t w = write(log->fd, out.data() + done, out.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      const int err = w < 0 ? errno : ENOSPC;
      const size_t logged = sessionlog_logged(start, log->timestamps ? strlen(stamp) : 0, bytes, n, done);
      stop_failed(log, strerror(err), n - logged);
      return;
    }
    done += static_cast<size_t>(w);
  }
}

std::string sessionlog_toggle(SessionLog *log) {
  if (log->path == nullptr) return "brantel: no session log (start brantel with -l FILE)\n";
  const std::string name = std::string("brantel: session log ") + log->path;
  if (log->fd >= 0) {
    close(log->fd);
    log->fd = -1;
    return name + " stopped\n";
  }
  std::string why;
  if (sessionlog_open(log, &why) != 0) return name + ": " + why + "\n";
  return name + " started (appending)\n";
}

std::string sessionlog_end_line(const SessionLog *log) {
  if (log->unlogged == 0) return "";
  return std::string("brantel: session log ") + log->path + ": " + std::to_string(log->unlogged) +
         " bytes of console output not logged\n";
}
