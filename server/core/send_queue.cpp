/*
 * Keeps outgoing frames in a ring of slots whose buffers are allocated once and reused. Putting a
 * frame claims the slot after the newest and builds into its buffer; dropping moves the head past
 * the oldest. Beginning a turn raises a counter stamped on later frames, which interleaving uses
 * to reorder the queue before it is sent.
 */
#include "server/core/send_queue.h"

#include "server/core/frames.h"
#include "server/core/turns.h"
#include "wire/frame.h"

#include <cstring>

bool server_txq_init(ServerTxQueue *q) {
  q->head = 0;
  q->count = 0;
  q->turn = 0;
  // Cleared before the first allocation, so that a failure halfway lets server_txq_free skip the
  // slots not yet reached.
  for (ServerTxFrame &f : q->frames) f.buf = nullptr;
  for (ServerTxFrame &f : q->frames) {
    f.buf = pbuf_alloc(FRAME_MAX);
    if (f.buf == nullptr) {
      server_txq_free(q);
      return false;
    }
  }
  return true;
}

void server_txq_free(ServerTxQueue *q) {
  for (ServerTxFrame &f : q->frames) {
    if (f.buf != nullptr) pbuf_free(f.buf);
    f.buf = nullptr;
  }
  q->count = 0;
}

int server_txq_room(const ServerTxQueue *q) { return SERVER_TX_SLOTS - q->count; }

static ServerTxFrame *next_slot(ServerTxQueue *q, const uint8_t dest[6], int group) {
  // With no free slot this index would come round to the head and overwrite the oldest frame;
  // callers check server_txq_room first.
  ServerTxFrame *f = &q->frames[(q->head + q->count) % SERVER_TX_SLOTS];
  q->count++;
  memcpy(f->dest, dest, 6);
  f->group = group;
  f->turn = q->turn;
  return f;
}

size_t server_txq_put_output(ServerTxQueue *q, const uint8_t dest[6], int console,
                             const uint8_t *bytes, size_t n) {
  return server_build_output(next_slot(q, dest, console)->buf, console, bytes, n);
}

void server_txq_put_scan_reply(ServerTxQueue *q, const uint8_t dest[6], int console) {
  server_build_scan_reply(next_slot(q, dest, -1)->buf, console);
}

const ServerTxFrame *server_txq_at(const ServerTxQueue *q, int i) {
  return &q->frames[(q->head + i) % SERVER_TX_SLOTS];
}

void server_txq_drop(ServerTxQueue *q, int n) {
  // The buffers stay with their slots for the next frames.
  q->head = (q->head + n) % SERVER_TX_SLOTS;
  q->count -= n;
  if (q->count == 0) q->head = 0;
}

void server_txq_begin_turn(ServerTxQueue *q) { q->turn++; }

static_assert(SERVER_TX_SLOTS <= SERVER_INTERLEAVE_MAX, "the whole queue can be interleaved");

void server_txq_interleave(ServerTxQueue *q) {
  int group[SERVER_TX_SLOTS], order[SERVER_TX_SLOTS];
  unsigned turn[SERVER_TX_SLOTS];
  // A copy of the entries, because writing the new order straight into the ring would overwrite
  // frames still to be moved, losing one buffer and sharing another.
  ServerTxFrame was[SERVER_TX_SLOTS];
  bool mixed = false;
  for (int i = 0; i < q->count; i++) {
    was[i] = *server_txq_at(q, i);
    group[i] = was[i].group;
    turn[i] = was[i].turn;
    mixed = mixed || group[i] != group[0];
  }
  if (!mixed) return;  // one sender: already in order
  server_tx_interleave(group, turn, q->count, order);
  // The slots keep their buffers; only which frame sits where changes.
  for (int i = 0; i < q->count; i++) q->frames[(q->head + i) % SERVER_TX_SLOTS] = was[order[i]];
}
