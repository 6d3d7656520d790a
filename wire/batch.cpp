/*
 * Fills one batch slot with pointers into the batch itself, so a filled batch must not be copied
 * or moved.
 */
#include "wire/batch.h"

void frame_batch_set(FrameBatch *b, int i, void *data, size_t n) {
  b->iov[i] = {data, n};
  b->msgs[i] = mmsghdr{};
  b->msgs[i].msg_hdr.msg_name = &b->addr[i];
  // A receive overwrites this length, so set the slot again before the next one.
  b->msgs[i].msg_hdr.msg_namelen = sizeof b->addr[i];
  b->msgs[i].msg_hdr.msg_iov = &b->iov[i];
  b->msgs[i].msg_hdr.msg_iovlen = 1;
}
