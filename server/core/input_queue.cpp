#include "server/core/input_queue.h"

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

void server_queue_init(ServerQueue *q, size_t limit, size_t chunk) {
  q->chunks.clear();
  q->chunk = chunk;
  q->head = 0;
  q->len = 0;
  q->limit = limit;
  q->dropped = 0;
  q->peak = 0;
}

void server_queue_clear(ServerQueue *q) {
  q->chunks.clear();
  q->chunks.shrink_to_fit();
  q->head = 0;
  q->len = 0;
  // A paste leaves the allocator holding its chunks' pages, freed but not
  // returned; after a large one they go back to the system.
  if (q->peak >= SERVER_QUEUE_TRIM_AT) (void)malloc_trim(0);
  q->peak = 0;
}

// Free room behind the last byte of the last chunk.
static size_t tail_room(const ServerQueue *q) {
  if (q->chunks.empty()) return 0;
  size_t used = (q->head + q->len) - (q->chunks.size() - 1) * q->chunk;
  return q->chunk - used;
}

size_t server_queue_push(ServerQueue *q, const uint8_t *bytes, size_t n) {
  size_t want = std::min(n, q->limit - q->len);
  size_t taken = 0;
  while (taken < want) {
    size_t room = tail_room(q);
    if (room == 0) {
      // The only allocation: one chunk at a time, as the queue grows.
      std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[q->chunk]);
      if (!chunk) break;
      q->chunks.push_back(std::move(chunk));
      q->peak = std::max(q->peak, q->chunks.size() * q->chunk);
      room = q->chunk;
    }
    size_t at = q->chunk - room;
    size_t part = std::min(room, want - taken);
    memcpy(q->chunks.back().get() + at, bytes + taken, part);
    q->len += part;
    taken += part;
  }
  q->dropped += n - taken;
  return taken;
}

size_t server_queue_front(const ServerQueue *q, const uint8_t **at) {
  if (q->len == 0) {
    *at = nullptr;
    return 0;
  }
  *at = q->chunks.front().get() + q->head;
  return std::min(q->len, q->chunk - q->head);
}

void server_queue_drop(ServerQueue *q, size_t n) {
  q->len -= n;
  q->head += n;
  while (!q->chunks.empty() && q->head >= q->chunk) {
    q->chunks.erase(q->chunks.begin());
    q->head -= q->chunk;
  }
  if (q->len == 0) server_queue_clear(q);
}

size_t server_queue_allocated(const ServerQueue *q) {
  return q->chunks.size() * q->chunk;
}
