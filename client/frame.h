// The client's frame sender. The frame layout and builders are the wire's,
// included here for the client's code.
#pragma once

#include "pbuf/pbuf.h"
#include "wire/frame.h"

#include <cstdint>

// Where the client's frames go: `station`, the session's one station
// (latch_station, client/latch.h) once there is one, else g_config's
// destination address, or the broadcast address without one.
const uint8_t *frame_destination(const uint8_t *station);

// Sends the frame's content on fd to frame_destination(station) on
// ifindex. At debug level 1 or more traces "sent N bytes to MAC" on
// standard output. Returns 0, or -1 with errno from sendto; prints nothing
// on failure and leaves the buffer alone.
int send_frame(int fd, int ifindex, const uint8_t *station, const PacketBuffer *frame);
