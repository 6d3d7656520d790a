// Console output on its way to standard output.
//
// Whatever standard output cannot take at once waits here, in order, and is
// written out as it drains, while the connection loop goes on serving the
// socket, the keyboard and window changes. When nothing waits, output is
// written at once. The queue is a ring in one mapping reserved at start
// (OUTQ_LIMIT bytes, no memory committed until used); what does not fit is
// dropped, whole pieces at a time, and counted.
//
// Memory follows what waits: the ring (plumbing/ring.h) wraps at its
// high-water mark `ring.size`, not at the end of the mapping, so a queue
// that never quite empties keeps reusing the same pages; the wrap point
// rises only when what waits needs more room. Once the queue has been empty
// for OUTQ_RELEASE_MS, its pages are given back to the system and the wrap
// point starts again from nothing.
//
// The queue's policy over the ring (outq_put_ring, outq_peek, outq_consume,
// outq_release_wait) is pure and tested directly; outq_open, outq_write, outq_flush, outq_drain
// and outq_release make the system calls, standard output written through
// plumbing/stream.h, which never blocks.
#pragma once

#include "plumbing/deadline.h"
#include "plumbing/ring.h"
#include "plumbing/stream.h"

#include <cstddef>
#include <cstdint>

constexpr size_t OUTQ_LIMIT = 64u << 20;  // 64 MiB
// The ring grows by at least a quarter of what it has and to at least
// OUTQ_GROW_MIN (both then rounded up to OUTQ_GROW_STEP, at most the
// limit): few enough growths that the copies they may need stay cheap.
constexpr size_t OUTQ_GROW_MIN = 256u << 10;
constexpr size_t OUTQ_GROW_STEP = 64u << 10;
// How long the queue stays empty before its memory is given back.
constexpr int OUTQ_RELEASE_MS = 500;

struct OutQueue {
  // What waits, over `limit` bytes mapped at outq_open (or given by a
  // test); it wraps at ring.size, and the mapping beyond is untouched.
  Ring ring;
  size_t limit;
  bool touched;      // in use since the last outq_release_wait
  int64_t quiet_since_ms;  // when that call last found it empty and unused
  Stream out;        // standard output
  uint64_t dropped;  // bytes dropped because the queue was full
  uint64_t failed;   // bytes dropped because writing failed
  int failed_errno;  // the first such failure
  bool gather;       // append even when empty: a batch is written at its end
};

// Reserves the ring (limit bytes) and opens standard output. The
// limit is OUTQ_LIMIT in the program; tests may ask for a small one.
// Returns 0, or -1 with errno from mmap.
int outq_open(OutQueue *q, size_t limit);

// Pure ring operations on a queue whose ring and limit are set.
// Appends n bytes if they fit whole (in `limit`, wherever the ring wraps
// now); otherwise counts them as dropped and returns false. Raises the wrap
// point when what waits needs more room, moving the wrapped part if need be.
bool outq_put_ring(OutQueue *q, const void *data, size_t n);
// The waiting bytes as at most two spans (the ring may wrap). Returns the
// number of spans (0, 1 or 2).
int outq_peek(const OutQueue *q, const uint8_t *span[2], size_t len[2]);
// Forgets the n oldest bytes (n <= used). An emptied ring starts again at
// offset 0, so the memory in use stays at the front of the mapping.
void outq_consume(OutQueue *q, size_t n);
// Drops every waiting byte without counting it (the user closed).
void outq_discard(OutQueue *q);

// Called once before each wait of the loop, with the monotonic time: -1
// when there is nothing to give back or output waits, 0 when the ring's
// memory is due to be given back (outq_release), else the milliseconds
// until it is. The quiet moment starts at the first call that finds the
// queue empty and not appended to since the call before.
int outq_release_wait(OutQueue *q, int64_t now_ms);

// Gives the ring's pages back to the system (the queue must be empty); the
// wrap point starts again from 0. Returns 0, or -1 with errno from madvise.
int outq_release(OutQueue *q);

// Queues n bytes for standard output: written at once when nothing waits
// (and the queue is not gathering) and standard output takes them, else
// appended (or dropped and counted when the queue is full). Never blocks.
void outq_write(OutQueue *q, const void *data, size_t n);

// Writes what waits as far as standard output takes it, never blocking.
// Returns true when the queue is empty afterwards.
bool outq_flush(OutQueue *q);

// Whether output waits (the loop then polls out.fd for POLLOUT).
inline bool outq_pending(const OutQueue *q) { return q->ring.used > 0; }

// Writes what waits, waiting for room as long as standard output makes
// progress, but not past the deadline (none: no limit). What is left then
// counts as dropped; what a failed write leaves, as failed. Used at exit.
void outq_drain(OutQueue *q, Deadline d);
