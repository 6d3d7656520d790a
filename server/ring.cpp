/*
 * Stores bytes in a fixed vector indexed modulo its size; a push first drops the oldest bytes that
 * would not fit, then copies.
 */
#include "server/ring.h"

#include <algorithm>
#include <cstring>

void server_ring_init(ServerRing *ring, size_t capacity) {
  ring->data.assign(capacity, 0);
  ring->start = 0;
  ring->len = 0;
}

void server_ring_clear(ServerRing *ring) {
  ring->start = 0;
  ring->len = 0;
}

static void copy_in(ServerRing *ring, const uint8_t *bytes, size_t n) {
  size_t cap = ring->data.size();
  size_t at = (ring->start + ring->len) % cap;
  size_t first = std::min(n, cap - at);
  memcpy(ring->data.data() + at, bytes, first);
  // Writes what did not fit before the end: with capacity 8, at 6 and n 5, two bytes go to 6 and
  // three to 0.
  memcpy(ring->data.data(), bytes + first, n - first);
  ring->len += n;
}

void server_ring_push_latest(ServerRing *ring, const uint8_t *bytes, size_t n) {
  size_t cap = ring->data.size();
  if (cap == 0) return;
  if (n >= cap) {
    bytes += n - cap;
    n = cap;
    server_ring_clear(ring);
  }
  size_t excess = ring->len + n > cap ? ring->len + n - cap : 0;
  server_ring_drop(ring, excess);
  copy_in(ring, bytes, n);
}

size_t server_ring_front(const ServerRing *ring, const uint8_t **at) {
  *at = ring->data.data() + ring->start;
  return std::min(ring->len, ring->data.size() - ring->start);
}

void server_ring_drop(ServerRing *ring, size_t n) {
  if (n == 0) return;
  ring->start = (ring->start + n) % ring->data.size();
  ring->len -= n;
  // An empty ring restarts at index 0, so the next push lies in one run.
  if (ring->len == 0) ring->start = 0;
}
