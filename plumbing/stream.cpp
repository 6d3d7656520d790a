#include "plumbing/stream.h"

#include "plumbing/clock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

static StreamMode choose_mode(int std_fd, int *fd) {
  *fd = std_fd;
  struct stat st;
  if (fstat(std_fd, &st) != 0) return STREAM_PLAIN;  // the write then says what is wrong
  if (S_ISSOCK(st.st_mode)) return STREAM_SOCKET;
  if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode)) return STREAM_PLAIN;
  char path[32];
  snprintf(path, sizeof path, "/proc/self/fd/%d", std_fd);
  int own = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (own < 0) return STREAM_POLLED;
  // The path names whatever the descriptor holds now; make sure that is
  // the very pipe or terminal we were given.
  struct stat again;
  if (fstat(own, &again) != 0 || again.st_dev != st.st_dev || again.st_ino != st.st_ino ||
      again.st_rdev != st.st_rdev) {
    close(own);
    return STREAM_POLLED;
  }
  *fd = own;
  return STREAM_PRIVATE;
}

void stream_open(Stream *s, int std_fd) {
  const int saved = errno;
  s->std_fd = std_fd;
  s->mode = choose_mode(std_fd, &s->fd);
  errno = saved;
}

void stream_close(Stream *s) {
  if (s->fd != s->std_fd && s->fd >= 0) close(s->fd);
  s->fd = s->std_fd;
  s->mode = STREAM_POLLED;
}

ssize_t stream_write_some(const Stream *s, const void *data, size_t n) {
  ssize_t w;
  do {
    switch (s->mode) {
      case STREAM_SOCKET:
        w = send(s->fd, data, n, MSG_DONTWAIT);
        break;
      case STREAM_POLLED: {
        // An error or hang-up is let through: the write then says what it is.
        pollfd p = {s->fd, POLLOUT, 0};
        w = poll(&p, 1, 0);
        if (w == 0) errno = EAGAIN;
        if (w <= 0) break;
        w = write(s->fd, data, n < STREAM_POLLED_CHUNK ? n : STREAM_POLLED_CHUNK);
        break;
      }
      default:
        w = write(s->fd, data, n);
        break;
    }
  } while (w < 0 && errno == EINTR);
  if (w < 0 && errno == EWOULDBLOCK) errno = EAGAIN;
  return w;
}

size_t stream_write_within(const Stream *s, const void *data, size_t n, Deadline d,
                           int *err) {
  const char *p = static_cast<const char *>(data);
  size_t done = 0;
  *err = 0;
  while (done < n) {
    ssize_t w = stream_write_some(s, p + done, n - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno != EAGAIN) {
      *err = errno;
      break;
    }
    // No room now (or nothing taken): wait for some, within the deadline.
    const int64_t now = clock_now_ms();
    if (deadline_passed(d, now)) {
      *err = ETIMEDOUT;
      break;
    }
    pollfd room = {s->fd, POLLOUT, 0};
    if (poll(&room, 1, deadline_poll_timeout(d, now)) < 0 && errno != EINTR) {
      *err = errno;
      break;
    }
  }
  return done;
}
