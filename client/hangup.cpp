#include "client/hangup.h"

#include "client/config.h"
#include "wire/mac.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

void hangup_prepare(HangupState *h) {
  memset(&h->frame, 0, sizeof h->frame);
  h->frame.head = h->frame.data = h->frame.tail = h->bytes;
  h->frame.end = h->bytes + sizeof h->bytes;
  frame_build_hangup(&h->frame, g_config.console_number);
  h->ready = 1;
}

int hangup_send(HangupState *h, const uint8_t *station) {
  if (!h->ready) hangup_prepare(h);
  if (send_frame(g_config.packet_fd, g_config.ifindex, station, &h->frame) < 0) return -1;
  h->sent = 1;
  return 0;
}

int hangup_send_to(HangupState *h, const uint8_t mac[6]) {
  if (!h->ready) hangup_prepare(h);
  if (frame_send_to(g_config.packet_fd, g_config.ifindex, mac, &h->frame) < 0) return -1;
  if (g_config.debug_level != 0) {
    char text[18];
    mac_format(mac, text);
    printf("sent %u bytes to %s\n", h->frame.len, text);
  }
  return 0;
}

void hangup_send_from_handler(HangupState *h, const uint8_t *station) {
  if (!h->ready || h->sent) return;
  int saved = errno;
  // The descriptor and index are read now, not kept from the start: the
  // socket may have been opened again on a new interface since.
  if (frame_send_to(g_config.packet_fd, g_config.ifindex, frame_destination(station), &h->frame) ==
      0)
    h->sent = 1;
  errno = saved;
}
