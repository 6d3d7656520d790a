/*
 * Resolves the destination once per send, so the address traced is the one the frame went to; a
 * failed send returns before the trace, leaving errno as the send set it.
 */
#include "client/frame.h"

#include "client/config.h"
#include "wire/mac.h"

#include <cstdio>

const uint8_t *frame_destination(const uint8_t *station) {
  if (station != nullptr) return station;
  return g_config.have_dest_mac ? g_config.dest_mac : FRAME_BROADCAST;
}

int send_frame(int fd, int ifindex, const uint8_t *station, const PacketBuffer *frame) {
  const uint8_t *dest = frame_destination(station);
  if (frame_send_to(fd, ifindex, dest, frame) < 0) return -1;
  if (g_config.debug_level != 0) {
    char mac[18];
    mac_format(dest, mac);
    printf("sent %u bytes to %s\n", frame->len, mac);
  }
  return 0;
}
