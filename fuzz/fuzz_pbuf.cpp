// Random sequences of packet-buffer operations, each kept within its limit,
// on a few buffers at once (copies and clones included). After every step
// every live buffer must keep len == tail - data and
// head <= data <= tail <= end, and its block size.
#include "fuzz/fuzz_input.h"
#include "pbuf/pbuf.h"

#include <cstring>

namespace {

constexpr int SLOTS = 4;
constexpr int MAX_STEPS = 256;

// A null buf marks a free slot. An owner index names a slot that owns its block, not another
// clone, so one scan of the slots finds all the sharers of a block. The block size is kept here,
// apart from the record, so that check() can notice a head or end that moved.
struct Slot {
  PacketBuffer *buf;
  int owner;  // -1: owns its block; else the slot whose block it shares
  size_t block;
};

Slot g_slots[SLOTS];

void check(const Slot &s) {
  const PacketBuffer *b = s.buf;
  FUZZ_CHECK(b->head <= b->data && b->data <= b->tail && b->tail <= b->end);
  FUZZ_CHECK(b->len == static_cast<uint32_t>(b->tail - b->data));
  FUZZ_CHECK(static_cast<size_t>(b->end - b->head) == s.block);
  FUZZ_CHECK(pbuf_headroom(b) == b->data - b->head);
  FUZZ_CHECK(pbuf_tailroom(b) == b->end - b->tail);
}

int free_slot() {
  for (int i = 0; i < SLOTS; i++)
    if (g_slots[i].buf == nullptr) return i;
  return -1;
}

// Freeing an owner first frees the clones that name it, since their pointers lead into its block.
// With slot 0 owning and slots 1 and 3 cloned from it, release(0) empties all three, while
// release(1) leaves 0 and 3 alone.
void release(int i) {
  if (g_slots[i].owner >= 0) {
    pbuf_free_clone(g_slots[i].buf);
  } else {
    for (int k = 0; k < SLOTS; k++)
      if (g_slots[k].buf != nullptr && g_slots[k].owner == i) {
        pbuf_free_clone(g_slots[k].buf);
        g_slots[k] = {nullptr, -1, 0};
      }
    pbuf_free(g_slots[i].buf);
  }
  g_slots[i] = {nullptr, -1, 0};
}

bool same_reserved(const PacketBuffer *a, const PacketBuffer *b) {
  return memcmp(a->reserved, b->reserved, sizeof a->reserved) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in = fuzz_input(data, size);
  // The slots are global and outlive one call, so each run starts by emptying them.
  for (Slot &s : g_slots) s = {nullptr, -1, 0};

  for (int step = 0; step < MAX_STEPS && in.left > 0; step++) {
    const uint8_t op = fuzz_u8(&in) % 14;
    const int i = fuzz_u8(&in) % SLOTS;
    const uint32_t arg = fuzz_u16(&in);
    PacketBuffer *b = g_slots[i].buf;
    // Only allocation can work without a live buffer; it picks its own slot and ignores i.
    if (op != 0 && b == nullptr) continue;
    switch (op) {
      case 0: {
        const int k = free_slot();
        // This leaves the switch, not the loop: with no slot free the step changes nothing.
        if (k < 0) break;
        PacketBuffer *nb = pbuf_alloc(arg % 2048);
        FUZZ_CHECK(nb != nullptr);
        FUZZ_CHECK(nb->len == 0 && nb->head == nb->data && nb->data == nb->tail);
        static const uint32_t zero[3] = {};
        FUZZ_CHECK(memcmp(nb->reserved, zero, sizeof zero) == 0);
        // One nonzero word gives same_reserved() something to find missing in a later copy.
        nb->reserved[arg % 3] = arg;
        g_slots[k] = {nb, -1, arg % 2048};
        break;
      }
      case 1:
        release(i);
        break;
      case 2:
        pbuf_reset(b);
        FUZZ_CHECK(b->len == 0 && b->data == b->head && b->tail == b->head);
        break;
      case 3: {
        // The + 1 lets n reach the whole tailroom and keeps the divisor from being zero. With a
        // tailroom of 10, an arg of 25 gives 25 % 11 = 3.
        const uint32_t n = arg % static_cast<uint32_t>(pbuf_tailroom(b) + 1);
        const uint32_t len = b->len;
        const int32_t headroom = pbuf_headroom(b);
        // The buffer may already hold data here: data and tail must move together, so len stays
        // and headroom grows by n.
        pbuf_reserve(b, n);
        FUZZ_CHECK(b->len == len && pbuf_headroom(b) == headroom + static_cast<int32_t>(n));
        break;
      }
      case 4:
      case 5:
        check(g_slots[i]);
        break;
      case 6: {
        const uint32_t n = arg % static_cast<uint32_t>(pbuf_tailroom(b) + 1);
        // Taken before the put moves tail, because the put must return the start of the n new
        // bytes.
        uint8_t *old_tail = b->tail;
        uint8_t *at = pbuf_put(b, n);
        FUZZ_CHECK(at == old_tail);
        memset(at, static_cast<int>(arg & 0xff), n);
        break;
      }
      case 7: {
        const uint32_t n = arg % static_cast<uint32_t>(pbuf_headroom(b) + 1);
        uint8_t *at = pbuf_push(b, n);
        FUZZ_CHECK(at == b->data);
        memset(at, static_cast<int>(arg >> 8), n);
        break;
      }
      case 8: {
        const uint32_t n = arg % (b->len + 1);
        uint8_t *old_data = b->data;
        FUZZ_CHECK(pbuf_pull(b, n) == old_data + n);
        break;
      }
      case 9: {
        // The bound is the room up to end, not len, so a trim may also lengthen: with len 4 and 10
        // bytes from data to end, n = 7 must give len 7.
        const uint32_t n = arg % static_cast<uint32_t>(b->end - b->data + 1);
        uint8_t *old_data = b->data;
        pbuf_trim(b, n);
        FUZZ_CHECK(b->data == old_data && b->len == n);
        break;
      }
      case 10: {
        const int k = free_slot();
        if (k < 0) break;
        PacketBuffer *c = pbuf_copy(b);
        FUZZ_CHECK(c != nullptr && c->head != b->head);
        FUZZ_CHECK(c->end - c->head == b->end - b->head);
        FUZZ_CHECK(c->data - c->head == b->data - b->head && c->len == b->len);
        // Compares the whole block, headroom and tailroom included, not just the live bytes.
        FUZZ_CHECK(memcmp(c->head, b->head, static_cast<size_t>(b->end - b->head)) == 0);
        FUZZ_CHECK(same_reserved(c, b));
        // A copy has its own block even when made from a clone, so it is recorded as an owner and
        // survives the release of its source.
        g_slots[k] = {c, -1, g_slots[i].block};
        break;
      }
      case 11: {
        const int k = free_slot();
        if (k < 0) break;
        // The 16 bits of arg are split in two: 0x0203 gives headroom 3 and tailroom 2, and with 10
        // live bytes a block of 15.
        const uint32_t headroom = arg & 0xff, tailroom = arg >> 8;
        PacketBuffer *c = pbuf_copy_expand(b, headroom, tailroom);
        FUZZ_CHECK(c != nullptr && c->head != b->head);
        FUZZ_CHECK(pbuf_headroom(c) == static_cast<int32_t>(headroom));
        FUZZ_CHECK(pbuf_tailroom(c) == static_cast<int32_t>(tailroom));
        FUZZ_CHECK(c->len == b->len && memcmp(c->data, b->data, b->len) == 0);
        FUZZ_CHECK(same_reserved(c, b));
        g_slots[k] = {c, -1, size_t{headroom} + b->len + tailroom};
        break;
      }
      case 12: {
        const int k = free_slot();
        if (k < 0) break;
        PacketBuffer *c = pbuf_clone(b);
        FUZZ_CHECK(c != nullptr && c != b);
        FUZZ_CHECK(memcmp(c, b, sizeof *b) == 0);
        // A clone of a clone is recorded under the block's owner. If slot 1 shares slot 0's block,
        // cloning 1 into slot 2 stores 0, so releasing 1 leaves 2 valid and releasing 0 frees
        // both.
        const int owner = g_slots[i].owner >= 0 ? g_slots[i].owner : i;
        g_slots[k] = {c, owner, g_slots[i].block};
        break;
      }
      case 13:
        // Writes through one record are seen through every record sharing
        // the block.
        memset(b->data, static_cast<int>(arg), b->len);
        // Sharers whose data starts elsewhere are passed over, since their first byte may lie
        // outside the range just written.
        for (const Slot &s : g_slots)
          if (s.buf != nullptr && s.buf->head == b->head && s.buf != b && s.buf->data == b->data &&
              s.buf->len > 0 && b->len > 0)
            FUZZ_CHECK(s.buf->data[0] == static_cast<uint8_t>(arg));
        break;
    }
    // Looks at all the slots, not just i, so a change to one record that disturbs another sharing
    // its block is noticed at once.
    for (const Slot &s : g_slots)
      if (s.buf != nullptr) check(s);
  }
  // Clones first, then the owners.
  for (int k = 0; k < SLOTS; k++)
    if (g_slots[k].buf != nullptr && g_slots[k].owner >= 0) release(k);
  for (int k = 0; k < SLOTS; k++)
    if (g_slots[k].buf != nullptr) release(k);
  return 0;
}
