#include "client/hangup.h"

#include "client/config.h"
#include "client/frame.h"
#include "wire/mac.h"

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>

static uint8_t frame_bytes[FRAME_SMALL_BUFFER];
static PacketBuffer frame;  // a view of frame_bytes, never freed
static volatile sig_atomic_t ready;
// Set once a hang-up went out, so that a signal during the close that
// follows does not send a second one. A handler that interrupts a send
// before this is set sends again: a repeated hang-up is harmless, a missing
// one is not.
static volatile sig_atomic_t sent;

void hangup_prepare(void) {
  memset(&frame, 0, sizeof frame);
  frame.head = frame.data = frame.tail = frame_bytes;
  frame.end = frame_bytes + sizeof frame_bytes;
  frame_build_hangup(&frame, g_config.console_number);
  ready = 1;
}

int hangup_send(void) {
  if (!ready) hangup_prepare();
  if (send_frame(g_config.packet_fd, g_config.ifindex, &frame) < 0) return -1;
  sent = 1;
  return 0;
}

int hangup_send_to(const uint8_t mac[6]) {
  if (!ready) hangup_prepare();
  if (frame_send_to(g_config.packet_fd, g_config.ifindex, mac, &frame) < 0) return -1;
  if (g_config.debug_level != 0) {
    char text[18];
    mac_format(mac, text);
    printf("sent %u bytes to %s\n", frame.len, text);
  }
  return 0;
}

void hangup_send_from_handler(void) {
  if (!ready || sent) return;
  int saved = errno;
  // The descriptor and index are read now, not kept from the start: the
  // socket may have been opened again on a new interface since.
  if (frame_send_to(g_config.packet_fd, g_config.ifindex, frame_destination(), &frame) == 0)
    sent = 1;
  errno = saved;
}
