#include "client/outq.h"

#include "plumbing/clock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// Standard output is shared with the shell (or whoever started us): setting
// O_NONBLOCK on it would change the shell's own file description, and the
// shell would keep it after we end, even after a SIGKILL. So we never touch
// its flags. For a pipe, FIFO or terminal we open /proc/self/fd/1 again,
// which gives a new description of the same pipe or terminal that is ours
// alone, and make that one non-blocking. A socket is written with send()'s
// per-call MSG_DONTWAIT. A regular file (or a block device) never waits for
// a reader, so plain writes are right. When the reopening fails (no /proc,
// a FIFO without reader), we poll for room first and then write at most
// OUTQ_POLLED_CHUNK bytes, which a pipe or terminal that reported room takes
// without blocking in practice.
static OutqMode choose_mode(int std_fd, int *fd) {
  *fd = std_fd;
  struct stat st;
  if (fstat(std_fd, &st) != 0) return OUTQ_PLAIN;
  if (S_ISSOCK(st.st_mode)) return OUTQ_SOCKET;
  if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode)) return OUTQ_PLAIN;
  char path[32];
  snprintf(path, sizeof path, "/proc/self/fd/%d", std_fd);
  int own = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (own < 0) return OUTQ_POLLED;
  struct stat again;
  if (fstat(own, &again) != 0 || again.st_dev != st.st_dev || again.st_ino != st.st_ino ||
      again.st_rdev != st.st_rdev) {
    close(own);
    return OUTQ_POLLED;
  }
  *fd = own;
  return OUTQ_PRIVATE;
}

int outq_open(OutQueue *q, size_t limit) {
  memset(q, 0, sizeof *q);
  // Reserved, not committed: pages are touched only as the ring grows.
  void *ring = mmap(nullptr, limit, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (ring == MAP_FAILED) return -1;
  q->ring = static_cast<uint8_t *>(ring);
  q->limit = limit;
  q->mode = choose_mode(STDOUT_FILENO, &q->fd);
  return 0;
}

// The ring's new wrap point for `need` bytes waiting: a quarter more than
// now at least, so that growing (and the copy it may take) stays rare while
// the memory held stays close to what waits.
static size_t grown_size(const OutQueue *q, size_t need) {
  size_t want = q->high + q->high / 4;
  if (want < need) want = need;
  if (want < OUTQ_GROW_MIN) want = OUTQ_GROW_MIN;
  want = (want + OUTQ_GROW_STEP - 1) / OUTQ_GROW_STEP * OUTQ_GROW_STEP;
  return want < q->limit ? want : q->limit;
}

// Moves the wrap point to `size` (> high). Waiting bytes that wrap (from
// head to the old end, then from 0) are made to wrap at the new end: the
// shorter of the two parts is copied, the first part to the new end or the
// second one behind the first.
static void grow_ring(OutQueue *q, size_t size) {
  const size_t first = q->high - q->head;
  if (q->used > first) {
    const size_t second = q->used - first;
    if (second <= first && second <= size - q->high) {
      memcpy(q->ring + q->high, q->ring, second);
    } else {
      const size_t head = size - first;
      memmove(q->ring + head, q->ring + q->head, first);
      q->head = head;
    }
  }
  q->high = size;
}

bool outq_put_ring(OutQueue *q, const void *data, size_t n) {
  if (n > q->limit - q->used) {
    q->dropped += n;
    return false;
  }
  if (n == 0) return true;
  if (n > q->high - q->used) grow_ring(q, grown_size(q, q->used + n));
  const uint8_t *from = static_cast<const uint8_t *>(data);
  size_t tail = (q->head + q->used) % q->high;
  size_t first = n < q->high - tail ? n : q->high - tail;
  memcpy(q->ring + tail, from, first);
  memcpy(q->ring, from + first, n - first);
  q->used += n;
  q->touched = true;
  return true;
}

int outq_peek(const OutQueue *q, const uint8_t *span[2], size_t len[2]) {
  if (q->used == 0) return 0;
  size_t first = q->high - q->head;
  if (q->used <= first) {
    span[0] = q->ring + q->head;
    len[0] = q->used;
    return 1;
  }
  span[0] = q->ring + q->head;
  len[0] = first;
  span[1] = q->ring;
  len[1] = q->used - first;
  return 2;
}

void outq_consume(OutQueue *q, size_t n) {
  q->used -= n;
  q->head = q->used == 0 ? 0 : (q->head + n) % q->high;
}

void outq_discard(OutQueue *q) {
  q->used = 0;
  q->head = 0;
}

int outq_release_wait(OutQueue *q, int64_t now_ms) {
  if (q->high == 0) return -1;
  if (q->used > 0) {
    q->touched = true;  // the quiet moment starts once it has drained
    return -1;
  }
  if (q->touched) {
    q->touched = false;
    q->quiet_since_ms = now_ms;
  }
  const int64_t left = q->quiet_since_ms + OUTQ_RELEASE_MS - now_ms;
  return left > 0 ? static_cast<int>(left) : 0;
}

// MADV_DONTNEED, not MADV_FREE: freed pages leave the resident size at
// once, while pages marked free stay counted there until the system runs
// short of memory. Touching them again gives zeroed pages either way.
int outq_release(OutQueue *q) {
  if (q->used > 0 || q->high == 0) return 0;
  const size_t size = q->high;
  q->high = 0;
  q->head = 0;
  q->touched = false;
  return madvise(q->ring, size, MADV_DONTNEED);
}

// One attempt to write; returns the count written, or -1 with errno
// (EAGAIN when standard output has no room now).
static ssize_t write_some(OutQueue *q, const void *data, size_t n) {
  ssize_t w;
  do {
    switch (q->mode) {
      case OUTQ_SOCKET:
        w = send(q->fd, data, n, MSG_DONTWAIT);
        break;
      case OUTQ_POLLED: {
        // An error or hang-up is let through: the write then says what it is.
        pollfd p = {q->fd, POLLOUT, 0};
        w = poll(&p, 1, 0);
        if (w == 0) errno = EAGAIN;
        if (w <= 0) break;
        w = write(q->fd, data, n < OUTQ_POLLED_CHUNK ? n : OUTQ_POLLED_CHUNK);
        break;
      }
      default:
        w = write(q->fd, data, n);
        break;
    }
  } while (w < 0 && errno == EINTR);
  if (w < 0 && errno == EWOULDBLOCK) errno = EAGAIN;
  return w;
}

static void note_failure(OutQueue *q, size_t n, int err) {
  q->failed += n;
  if (q->failed_errno == 0) q->failed_errno = err;
}

void outq_write(OutQueue *q, const void *data, size_t n) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  while (!q->gather && q->used == 0 && n > 0) {
    ssize_t w = write_some(q, p, n);
    if (w < 0) {
      if (errno == EAGAIN) break;
      note_failure(q, n, errno);
      return;
    }
    if (w == 0) break;
    p += w;
    n -= static_cast<size_t>(w);
  }
  if (n > 0) outq_put_ring(q, p, n);
}

bool outq_flush(OutQueue *q) {
  for (;;) {
    const uint8_t *span[2];
    size_t len[2];
    if (outq_peek(q, span, len) == 0) return true;
    ssize_t w = write_some(q, span[0], len[0]);
    if (w == 0) {
      w = -1;
      errno = EAGAIN;
    }
    if (w < 0) {
      if (errno == EAGAIN) return false;
      note_failure(q, q->used, errno);
      outq_discard(q);
      return true;
    }
    outq_consume(q, static_cast<size_t>(w));
  }
}


void outq_drain(OutQueue *q, int timeout_ms) {
  const int64_t deadline = clock_now_ms() + timeout_ms;
  while (!outq_flush(q)) {
    int wait = -1;
    if (timeout_ms >= 0) {
      int64_t left = deadline - clock_now_ms();
      if (left <= 0) {
        q->dropped += q->used;
        outq_discard(q);
        return;
      }
      wait = static_cast<int>(left);
    }
    pollfd p = {q->fd, POLLOUT, 0};
    if (poll(&p, 1, wait) < 0 && errno != EINTR) {
      note_failure(q, q->used, errno);
      outq_discard(q);
      return;
    }
  }
}

bool outq_write_within(int std_fd, const void *data, size_t n, int timeout_ms) {
  OutQueue q;
  memset(&q, 0, sizeof q);
  q.mode = choose_mode(std_fd, &q.fd);
  const uint8_t *p = static_cast<const uint8_t *>(data);
  const int64_t deadline = clock_now_ms() + timeout_ms;
  bool whole = true;
  while (n > 0) {
    ssize_t w = write_some(&q, p, n);
    if (w > 0) {
      p += w;
      n -= static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno != EAGAIN) {
      whole = false;
      break;
    }
    int wait = -1;
    if (timeout_ms >= 0) {
      int64_t left = deadline - clock_now_ms();
      if (left <= 0) {
        whole = false;
        break;
      }
      wait = static_cast<int>(left);
    }
    pollfd room = {q.fd, POLLOUT, 0};
    if (poll(&room, 1, wait) < 0 && errno != EINTR) {
      whole = false;
      break;
    }
  }
  if (q.fd != std_fd) close(q.fd);
  return whole;
}
