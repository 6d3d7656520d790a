// A batch of frames for one recvmmsg() or sendmmsg() call on the packet
// socket: the message headers, each pointing at one buffer and at its own
// link-layer address, set up in one place for both programs.
#pragma once

#include <linux/if_packet.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstddef>

// The most frames one call takes.
constexpr int FRAME_BATCH_MAX = 64;

struct FrameBatch {
  mmsghdr msgs[FRAME_BATCH_MAX];
  iovec iov[FRAME_BATCH_MAX];
  sockaddr_ll addr[FRAME_BATCH_MAX];  // the sender received, or the address sent to
};

// Points slot i (0 <= i < FRAME_BATCH_MAX) at n bytes at data, with
// b->addr[i] as its address; what the slot said before is forgotten. After
// a receive, msgs[i].msg_len holds the length of the frame in slot i.
void frame_batch_set(FrameBatch *b, int i, void *data, size_t n);
