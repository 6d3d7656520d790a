// A byte ring of fixed capacity that keeps the latest bytes written: the
// per-console output backlog.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct ServerRing {
  std::vector<uint8_t> data;  // capacity bytes
  size_t start;               // index of the oldest byte
  size_t len;                 // bytes held
};

void server_ring_init(ServerRing *ring, size_t capacity);
void server_ring_clear(ServerRing *ring);

// Appends n bytes, dropping the oldest bytes when the ring overflows, so
// that it always holds the latest `capacity` bytes written.
void server_ring_push_latest(ServerRing *ring, const uint8_t *bytes, size_t n);

// The oldest contiguous run of bytes: *at points at it, the result is its
// size (0 when empty). Valid until the ring is next changed.
size_t server_ring_front(const ServerRing *ring, const uint8_t **at);

// Removes the n oldest bytes (n <= len).
void server_ring_drop(ServerRing *ring, size_t n);
