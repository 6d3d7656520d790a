// A console's output backlog: the latest SERVER_BACKLOG_SIZE bytes it
// printed while no station was attached, kept in a ring (plumbing/ring.h)
// that drops the oldest bytes.
//
// The storage sits beside the ring's positions, and the ring is pointed at
// it again on every use (server_backlog) rather than once at the start:
// consoles live in a vector and are copied (when it grows, and by tests and
// fuzz targets), and a pointer kept in the copied record would name the
// original's bytes. Read `ring.used` directly; reach the bytes only through
// server_backlog.
#pragma once

#include "plumbing/ring.h"

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t SERVER_BACKLOG_SIZE = 16384;

struct ServerBacklog {
  std::vector<uint8_t> bytes;  // SERVER_BACKLOG_SIZE bytes
  Ring ring;                   // its bytes pointer is set by server_backlog
};

inline void server_backlog_init(ServerBacklog *b) {
  b->bytes.assign(SERVER_BACKLOG_SIZE, 0);
  ring_init(&b->ring, b->bytes.data(), b->bytes.size());
}

// The ring, pointed at this backlog's own storage; valid until the record
// is next copied or moved.
inline Ring *server_backlog(ServerBacklog *b) {
  b->ring.bytes = b->bytes.data();
  b->ring.size = b->bytes.size();
  return &b->ring;
}
