// The client's frame sender. The frame layout and builders are the wire's,
// included here for the client's code.
#pragma once

#include "pbuf/pbuf.h"
#include "wire/frame.h"

// Where the client's frames go: the session's one station (client/latch.h)
// once there is one, else g_config's destination address, or the broadcast
// address without one.
const uint8_t *frame_destination(void);

// Sends the frame's content on fd to g_config's destination (broadcast
// without one) on ifindex. At debug level 1 or more traces
// "sent N bytes to MAC" on standard output. Returns 0, or -1 with errno
// from sendto; prints nothing on failure and leaves the buffer alone.
int send_frame(int fd, int ifindex, const PacketBuffer *frame);
