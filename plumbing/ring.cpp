/*
 * Stores bytes circularly, described by head and used alone; the tail is computed, which keeps a
 * full ring (used == size) distinct from an empty one. Both pushes settle the room first and then
 * share copy_in, which checks nothing itself.
 */
#include "plumbing/ring.h"

#include <cstring>

void ring_init(Ring *r, uint8_t *bytes, size_t size) {
  r->bytes = bytes;
  r->size = size;
  r->head = 0;
  r->used = 0;
}

// Copies n bytes (n <= size - used) behind the last one held.
static void copy_in(Ring *r, const uint8_t *from, size_t n) {
  const size_t tail = (r->head + r->used) % r->size;
  const size_t first = n < r->size - tail ? n : r->size - tail;
  memcpy(r->bytes + tail, from, first);
  memcpy(r->bytes, from + first, n - first);
  r->used += n;
}

bool ring_push_bounded(Ring *r, const void *data, size_t n) {
  if (n > r->size - r->used) return false;
  // With n == 0 a ring of size 0 gets this far, and copy_in would take a modulo by zero.
  if (n > 0) copy_in(r, static_cast<const uint8_t *>(data), n);
  return true;
}

void ring_push_latest(Ring *r, const void *data, size_t n) {
  if (r->size == 0 || n == 0) return;
  const uint8_t *from = static_cast<const uint8_t *>(data);
  if (n >= r->size) {  // only the last `size` bytes of these are kept
    from += n - r->size;
    n = r->size;
    ring_clear(r);
  }
  const size_t room = r->size - r->used;
  if (n > room) ring_drop(r, n - room);
  copy_in(r, from, n);
}

int ring_peek(const Ring *r, const uint8_t *span[2], size_t len[2]) {
  if (r->used == 0) return 0;
  const size_t first = r->size - r->head;
  span[0] = r->bytes + r->head;
  if (r->used <= first) {
    len[0] = r->used;
    return 1;
  }
  len[0] = first;
  span[1] = r->bytes;
  len[1] = r->used - first;
  return 2;
}

void ring_drop(Ring *r, size_t n) {
  r->used -= n;
  r->head = r->used == 0 ? 0 : (r->head + n) % r->size;
}

void ring_clear(Ring *r) {
  r->head = 0;
  r->used = 0;
}

void ring_grow(Ring *r, size_t size) {
  const size_t first = r->size - r->head;
  if (r->used > first) {
    const size_t second = r->used - first;
    // With size 10, head 6 and used 7, first is 4 and second 3: growing to 16 copies the 3 front
    // bytes to offset 10, while growing to 12 moves the 4 bytes at 6 to 8, the new head.
    if (second <= first && second <= size - r->size) {
      memcpy(r->bytes + r->size, r->bytes, second);
    } else {
      const size_t head = size - first;
      memmove(r->bytes + head, r->bytes + r->head, first);
      r->head = head;
    }
  }
  r->size = size;
}
