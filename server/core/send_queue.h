// Frames waiting to be sent: filled during a pass of the loop and handed to
// the packet socket together (one sendmmsg), in order. When the socket
// takes no more, the rest stays queued until it has room again.
#pragma once

#include "pbuf/pbuf.h"

#include <cstddef>
#include <cstdint>

constexpr int SERVER_TX_SLOTS = 64;

struct ServerTxFrame {
  uint8_t dest[6];
  int group;          // the console number of an output frame, -1 for a scan reply
  unsigned turn;      // the turn it was queued in: a group's frames of one turn are a run
  PacketBuffer *buf;  // FRAME_MAX bytes; the frame body between data and tail
};

struct ServerTxQueue {
  ServerTxFrame frames[SERVER_TX_SLOTS];
  int head;       // slot of the oldest frame
  int count;      // frames queued
  unsigned turn;  // the turn frames queued now belong to
};

// An empty queue with its buffers; false when they cannot be allocated.
bool server_txq_init(ServerTxQueue *q);
void server_txq_free(ServerTxQueue *q);

// Free slots.
int server_txq_room(const ServerTxQueue *q);

// Queues one console-output frame for `console` to `dest` from the first
// bytes of `bytes`, at most a frame's payload of them; needs a free slot.
// Returns how many bytes it took.
size_t server_txq_put_output(ServerTxQueue *q, const uint8_t dest[6], int console,
                             const uint8_t *bytes, size_t n);

// Queues the scan reply for `console` to `dest`; needs a free slot.
void server_txq_put_scan_reply(ServerTxQueue *q, const uint8_t dest[6], int console);

// The i-th oldest frame (i < count).
const ServerTxFrame *server_txq_at(const ServerTxQueue *q, int i);

// A console's turn begins: what it queues from now on is one run.
void server_txq_begin_turn(ServerTxQueue *q);

// Puts the queued frames in the order of their turns (server/core/turns.h): one
// run (a turn's frames) of each console in turn, each console's frames in
// their order.
void server_txq_interleave(ServerTxQueue *q);

// Removes the n oldest frames (n <= count): sent, or given up.
void server_txq_drop(ServerTxQueue *q, int n);
