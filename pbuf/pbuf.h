// Packet buffer: one heap data block with a movable content window, so that
// a header can be placed in front of content already in place and a frame
// can be cut down without copying.
//
//   head ... data [content: len bytes] tail ... end
//
// Invariants, kept as long as every caller keeps each operation's limit:
// len == tail - data and head <= data <= tail <= end. The window operations
// only move pointers; they never copy, clear or allocate.
#pragma once

#include <cstddef>
#include <cstdint>

struct PacketBuffer {
  uint32_t len;          // content bytes: tail - data
  uint32_t reserved[3];  // carried along by the copies, otherwise untouched
  uint8_t *tail;         // first byte after the content
  uint8_t *end;          // first byte after the block
  uint8_t *head;         // first byte of the block; released through it
  uint8_t *data;         // first content byte
};

// New buffer of `size` bytes with len 0 and the window at the block's start,
// or null when an allocation fails (nothing is left allocated then).
PacketBuffer *pbuf_alloc(uint32_t size);
// Releases the block and the record. For a source and its clones exactly one
// record is passed here; the others go to pbuf_free_clone.
void pbuf_free(PacketBuffer *buf);
// Releases a clone's record alone, leaving the shared block to its owner.
void pbuf_free_clone(PacketBuffer *clone);

void pbuf_reset(PacketBuffer *buf);                   // len 0, data = tail = head
void pbuf_reserve(PacketBuffer *buf, uint32_t n);     // n <= tailroom
int32_t pbuf_headroom(const PacketBuffer *buf);       // data - head
int32_t pbuf_tailroom(const PacketBuffer *buf);       // end - tail
uint8_t *pbuf_put(PacketBuffer *buf, uint32_t n);     // n <= tailroom; returns old tail
uint8_t *pbuf_push(PacketBuffer *buf, uint32_t n);    // n <= headroom; returns new data
uint8_t *pbuf_pull(PacketBuffer *buf, uint32_t n);    // n <= len; returns new data
void pbuf_trim(PacketBuffer *buf, uint32_t n);        // n <= end - data; len = n

// Full copy (same block size, every byte, same window), or null.
PacketBuffer *pbuf_copy(const PacketBuffer *buf);
// Copy of the content only, with exactly the given headroom and tailroom, or null.
PacketBuffer *pbuf_copy_expand(const PacketBuffer *buf, uint32_t headroom,
                               uint32_t tailroom);
// New record sharing the source's block, or null.
PacketBuffer *pbuf_clone(const PacketBuffer *buf);

// Test hook: replaces the allocator used for blocks and records (null
// restores malloc/free).
void pbuf_set_allocator(void *(*alloc_fn)(size_t), void (*free_fn)(void *));
