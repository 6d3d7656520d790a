// A byte ring over storage that its owner provides: the client's output
// queue and the server's per-console backlog.
//
// The ring wraps at `size`, which may be less than the storage the owner
// has (the client reserves a large mapping and lets the wrap point follow
// what waits, ring_grow). The ring never allocates, never frees and makes
// no system call; the owner keeps whatever policy goes with it (limits,
// drop counts, when memory is given back).
//
// Two ways of appending: ring_push_bounded refuses what does not fit whole
// (a queue that must not lose order or invent gaps), ring_push_latest drops
// the oldest bytes to make room (a backlog that keeps the latest output).
#pragma once

#include <cstddef>
#include <cstdint>

struct Ring {
  uint8_t *bytes;  // the owner's storage, at least `size` bytes
  size_t size;     // the wrap point
  size_t head;     // offset of the oldest byte (0 when empty)
  size_t used;     // bytes held
};

// An empty ring over `size` bytes at `bytes`.
void ring_init(Ring *r, uint8_t *bytes, size_t size);

// Appends n bytes if they fit whole in the room left (size - used) and
// returns true; otherwise leaves the ring as it was and returns false.
bool ring_push_bounded(Ring *r, const void *data, size_t n);

// Appends n bytes, dropping the oldest ones when they do not fit, so that
// the ring holds the latest `size` bytes written. Nothing when size is 0.
void ring_push_latest(Ring *r, const void *data, size_t n);

// The bytes held, oldest first, as at most two spans (the second when they
// wrap). Returns the number of spans: 0, 1 or 2. Valid until the ring
// next changes.
int ring_peek(const Ring *r, const uint8_t *span[2], size_t len[2]);

// Forgets the n oldest bytes (n <= used). An emptied ring starts again at
// offset 0, so the memory in use stays at the front of the storage.
void ring_drop(Ring *r, size_t n);

// Forgets every byte held.
void ring_clear(Ring *r);

// Raises the wrap point to `size` (>= the current one; the storage must hold
// `size` bytes). Bytes that wrapped at the old point are made to wrap at the
// new one: the shorter part is copied, the part from offset 0 to behind the
// old end, or the part from head to the new end.
void ring_grow(Ring *r, size_t size);
