#include "client/outq.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

int outq_open(OutQueue *q, size_t limit) {
  memset(q, 0, sizeof *q);
  // Reserved, not committed: pages are touched only as the ring grows.
  // The ring starts with a wrap point of 0 and rises as output waits.
  void *bytes = mmap(nullptr, limit, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (bytes == MAP_FAILED) return -1;
  ring_init(&q->ring, static_cast<uint8_t *>(bytes), 0);
  q->limit = limit;
  stream_open(&q->out, STDOUT_FILENO);
  return 0;
}

// The ring's new wrap point for `need` bytes waiting: a quarter more than
// now at least, so that growing (and the copy it may take) stays rare while
// the memory held stays close to what waits.
static size_t grown_size(const OutQueue *q, size_t need) {
  const size_t now = q->ring.size;
  size_t want = now + now / 4;
  if (want < need) want = need;
  if (want < OUTQ_GROW_MIN) want = OUTQ_GROW_MIN;
  want = (want + OUTQ_GROW_STEP - 1) / OUTQ_GROW_STEP * OUTQ_GROW_STEP;
  return want < q->limit ? want : q->limit;
}

bool outq_put_ring(OutQueue *q, const void *data, size_t n) {
  Ring *r = &q->ring;
  if (n > q->limit - r->used) {
    q->dropped += n;
    return false;
  }
  if (n == 0) return true;
  if (n > r->size - r->used) ring_grow(r, grown_size(q, r->used + n));
  ring_push_bounded(r, data, n);  // fits: the limit was checked above
  q->touched = true;
  return true;
}

int outq_peek(const OutQueue *q, const uint8_t *span[2], size_t len[2]) {
  return ring_peek(&q->ring, span, len);
}

void outq_consume(OutQueue *q, size_t n) { ring_drop(&q->ring, n); }

void outq_discard(OutQueue *q) { ring_clear(&q->ring); }

int outq_release_wait(OutQueue *q, int64_t now_ms) {
  if (q->ring.size == 0) return -1;
  if (q->ring.used > 0) {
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
  if (q->ring.used > 0 || q->ring.size == 0) return 0;
  const size_t size = q->ring.size;
  ring_init(&q->ring, q->ring.bytes, 0);
  q->touched = false;
  return madvise(q->ring.bytes, size, MADV_DONTNEED);
}

static void note_failure(OutQueue *q, size_t n, int err) {
  q->failed += n;
  if (q->failed_errno == 0) q->failed_errno = err;
}

void outq_write(OutQueue *q, const void *data, size_t n) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  while (!q->gather && q->ring.used == 0 && n > 0) {
    ssize_t w = stream_write_some(&q->out, p, n);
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
    ssize_t w = stream_write_some(&q->out, span[0], len[0]);
    if (w == 0) {
      w = -1;
      errno = EAGAIN;
    }
    if (w < 0) {
      if (errno == EAGAIN) return false;
      note_failure(q, q->ring.used, errno);
      outq_discard(q);
      return true;
    }
    outq_consume(q, static_cast<size_t>(w));
  }
}

void outq_drain(OutQueue *q, Deadline d) {
  const uint8_t *span[2];
  size_t len[2];
  while (outq_peek(q, span, len) > 0) {
    int err;
    outq_consume(q, stream_write_within(&q->out, span[0], len[0], d, &err));
    if (err == ETIMEDOUT) {
      q->dropped += q->ring.used;
      outq_discard(q);
    } else if (err != 0) {
      note_failure(q, q->ring.used, err);
      outq_discard(q);
    }
  }
}
