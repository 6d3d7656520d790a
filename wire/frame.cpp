/*
 * Turns a PacketBuffer into a finished frame body and hands it to a packet socket. Scan, input and
 * output frames get the 4-byte header pushed in front, so any payload must be in the buffer first.
 * Hang-up and window-size frames are appended instead and carry no length. Sending is a separate
 * step that fills a fresh address on each call, so no state is kept between frames.
 */
#include "wire/frame.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <sys/socket.h>

#include <cstring>

const uint8_t FRAME_BROADCAST[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

void frame_write_header(uint8_t *at, uint8_t type, uint8_t console, uint16_t length) {
  at[0] = type;
  at[1] = console;
  at[2] = static_cast<uint8_t>(length >> 8);
  at[3] = static_cast<uint8_t>(length & 0xff);
}

uint16_t frame_header_length(const uint8_t *at) {
  // High byte first: 0x05 0xdc gives 1500.
  return static_cast<uint16_t>(at[2] << 8 | at[3]);
}

static uint8_t low_byte(int v) { return static_cast<uint8_t>(v & 0xff); }

static void push_header(PacketBuffer *buf, uint8_t type, int console) {
  uint8_t *at = pbuf_push(buf, FRAME_HEADER_SIZE);
  // Read after the push, so the length counts the header: 10 bytes of payload give 14.
  frame_write_header(at, type, low_byte(console), static_cast<uint16_t>(buf->len));
}

void frame_build_scan_request(PacketBuffer *buf, int console) {
  // The buffer is empty, so room in front must be made before the header can be pushed.
  pbuf_reserve(buf, FRAME_HEADER_SIZE);
  push_header(buf, FRAME_SCAN_REQUEST, console);
}

void frame_build_console_input(PacketBuffer *buf, int console) {
  push_header(buf, FRAME_CONSOLE_INPUT, console);
}

void frame_build_console_output(PacketBuffer *buf, int console, uint8_t type) {
  push_header(buf, type, console);
}

void frame_build_hangup(PacketBuffer *buf, int console) {
  uint8_t *at = pbuf_put(buf, 2);
  at[0] = FRAME_HANGUP;
  at[1] = low_byte(console);
}

uint8_t frame_window_dimension(unsigned value) {
  // Clamped before the cast, which alone would keep just the low eight bits.
  return static_cast<uint8_t>(value > 255 ? 255 : value);
}

void frame_build_window_size(PacketBuffer *buf, int console, unsigned rows,
                             unsigned cols) {
  uint8_t *at = pbuf_put(buf, 4);
  at[0] = FRAME_WINDOW_SIZE;
  at[1] = low_byte(console);
  at[2] = frame_window_dimension(rows);
  at[3] = frame_window_dimension(cols);
}

void frame_fill_address(sockaddr_ll *addr, int ifindex, const uint8_t dest[6]) {
  memset(addr, 0, sizeof *addr);
  addr->sll_family = AF_PACKET;
  // The socket layer expects the protocol in network byte order.
  addr->sll_protocol = htons(CONSOLE_ETHERTYPE);
  addr->sll_ifindex = ifindex;
  addr->sll_halen = 6;
  memcpy(addr->sll_addr, dest, 6);
}

int frame_send_to(int fd, int ifindex, const uint8_t dest[6], const PacketBuffer *frame) {
  sockaddr_ll addr;
  frame_fill_address(&addr, ifindex, dest);
  ssize_t sent = sendto(fd, frame->data, frame->len, 0,
                        reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
  return sent < 0 ? -1 : 0;
}
