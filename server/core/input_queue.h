// A byte queue that grows in chunks up to a limit: a console's input waits
// here until its terminal takes it. Memory is taken as the queue fills and
// given back as it drains, so an idle console holds none: chunks go back to
// the allocator as they empty, and once a queue that grew past
// SERVER_QUEUE_TRIM_AT is empty again the allocator gives its free memory
// back to the system (malloc_trim), which it would otherwise keep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>
#include <memory>

constexpr size_t SERVER_QUEUE_CHUNK = 65536;
constexpr size_t SERVER_QUEUE_TRIM_AT = 1u << 20;

struct ServerQueue {
  std::vector<std::unique_ptr<uint8_t[]>> chunks;  // `chunk` bytes each
  size_t chunk;    // bytes per chunk
  size_t head;     // offset of the oldest byte in chunks.front()
  size_t len;      // bytes held
  size_t limit;    // most bytes held at once
  size_t dropped;  // bytes refused because the queue was full, until taken
  size_t peak;     // most bytes of chunks held since the queue was last empty
};

// An empty queue of at most limit bytes, taking memory chunk bytes at a time
// (SERVER_QUEUE_CHUNK, or smaller in tests).
void server_queue_init(ServerQueue *q, size_t limit, size_t chunk = SERVER_QUEUE_CHUNK);

// Empties the queue and releases its memory. `dropped` is kept.
void server_queue_clear(ServerQueue *q);

// Appends as many of the n bytes as fit under the limit; the rest is counted
// in `dropped`. Returns how many were taken. A chunk that cannot be allocated
// counts as full.
size_t server_queue_push(ServerQueue *q, const uint8_t *bytes, size_t n);

// The oldest contiguous run: *at points at it, the result is its size
// (0 when empty). Valid until the queue is next changed.
size_t server_queue_front(const ServerQueue *q, const uint8_t **at);

// Removes the n oldest bytes (n <= len), releasing chunks that empty.
void server_queue_drop(ServerQueue *q, size_t n);

// Bytes of memory the queue holds now.
size_t server_queue_allocated(const ServerQueue *q);
