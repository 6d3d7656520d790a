#include "pbuf/pbuf.h"

#include <cstdlib>
#include <cstring>

// The window operations trust their callers to keep each limit (see pbuf.h):
// they neither check nor clamp, so a valid call costs one or two stores.

namespace {

void *(*g_alloc)(size_t) = std::malloc;
void (*g_free)(void *) = std::free;

void clear_record(PacketBuffer *buf) { std::memset(buf, 0, sizeof *buf); }

PacketBuffer *new_record() {
  return static_cast<PacketBuffer *>(g_alloc(sizeof(PacketBuffer)));
}

// Block first, record second; a failed record allocation gives the block back.
PacketBuffer *new_buffer(size_t block_size, uint8_t **block) {
  *block = static_cast<uint8_t *>(g_alloc(block_size));
  if (*block == nullptr) return nullptr;
  PacketBuffer *buf = new_record();
  if (buf == nullptr) {
    g_free(*block);
    *block = nullptr;
  }
  return buf;
}

}  // namespace

void pbuf_set_allocator(void *(*alloc_fn)(size_t), void (*free_fn)(void *)) {
  g_alloc = alloc_fn != nullptr ? alloc_fn : std::malloc;
  g_free = free_fn != nullptr ? free_fn : std::free;
}

PacketBuffer *pbuf_alloc(uint32_t size) {
  uint8_t *block;
  PacketBuffer *buf = new_buffer(size, &block);
  if (buf == nullptr) return nullptr;
  clear_record(buf);
  buf->head = block;
  buf->data = block;
  buf->tail = block;
  buf->end = block + size;
  return buf;
}

void pbuf_free(PacketBuffer *buf) {
  g_free(buf->head);
  clear_record(buf);
  g_free(buf);
}

// A clone is released by its own call rather than by counting references on
// the block: the block keeps exactly one owner, the record given to pbuf_free.
void pbuf_free_clone(PacketBuffer *clone) {
  clear_record(clone);
  g_free(clone);
}

void pbuf_reset(PacketBuffer *buf) {
  buf->len = 0;
  buf->data = buf->head;
  buf->tail = buf->head;
}

void pbuf_reserve(PacketBuffer *buf, uint32_t n) {
  buf->data += n;
  buf->tail += n;
}

int32_t pbuf_headroom(const PacketBuffer *buf) {
  return static_cast<int32_t>(buf->data - buf->head);
}

int32_t pbuf_tailroom(const PacketBuffer *buf) {
  return static_cast<int32_t>(buf->end - buf->tail);
}

uint8_t *pbuf_put(PacketBuffer *buf, uint32_t n) {
  uint8_t *old_tail = buf->tail;
  buf->tail += n;
  buf->len += n;
  return old_tail;
}

uint8_t *pbuf_push(PacketBuffer *buf, uint32_t n) {
  buf->data -= n;
  buf->len += n;
  return buf->data;
}

uint8_t *pbuf_pull(PacketBuffer *buf, uint32_t n) {
  buf->data += n;
  buf->len -= n;
  return buf->data;
}

void pbuf_trim(PacketBuffer *buf, uint32_t n) {
  buf->len = n;
  buf->tail = buf->data + n;
}

PacketBuffer *pbuf_copy(const PacketBuffer *buf) {
  const size_t block_size = static_cast<size_t>(buf->end - buf->head);
  uint8_t *block;
  PacketBuffer *copy = new_buffer(block_size, &block);
  if (copy == nullptr) return nullptr;
  *copy = *buf;
  std::memcpy(block, buf->head, block_size);
  copy->head = block;
  copy->data = block + (buf->data - buf->head);
  copy->end = block + block_size;
  copy->tail = copy->data + copy->len;
  return copy;
}

PacketBuffer *pbuf_copy_expand(const PacketBuffer *buf, uint32_t headroom,
                               uint32_t tailroom) {
  // size_t sum: three 32-bit counts cannot overflow it.
  const size_t block_size = size_t{headroom} + buf->len + tailroom;
  uint8_t *block;
  PacketBuffer *copy = new_buffer(block_size, &block);
  if (copy == nullptr) return nullptr;
  *copy = *buf;
  std::memcpy(block + headroom, buf->data, buf->len);
  copy->head = block;
  copy->data = block + headroom;
  copy->tail = copy->data + copy->len;
  copy->end = copy->tail + tailroom;
  return copy;
}

PacketBuffer *pbuf_clone(const PacketBuffer *buf) {
  PacketBuffer *clone = new_record();
  if (clone == nullptr) return nullptr;
  *clone = *buf;
  return clone;
}
