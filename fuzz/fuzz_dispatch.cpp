// The decision on one received frame (loop_dispatch_frame) with random
// configurations, frames and sender addresses, checked against the rules
// for console output and scan replies. The frame lies in a block of exactly
// its own size, so any read beyond the bytes received runs off the block.
#include "client/loop.h"
#include "fuzz/fuzz_input.h"
#include "wire/frame.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

namespace {

void check_window(const PacketBuffer *b) {
  FUZZ_CHECK(b->head <= b->data && b->data <= b->tail && b->tail <= b->end);
  FUZZ_CHECK(b->len == static_cast<uint32_t>(b->tail - b->data));
}

bool from_station(const ClientConfig *cfg, const sockaddr_ll *sender) {
  if (!cfg->have_dest_mac || (cfg->dest_mac[0] & 1) != 0) return true;
  return sender->sll_halen == 6 && memcmp(sender->sll_addr, cfg->dest_mac, 6) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in = fuzz_input(data, size);
  ClientConfig cfg;
  config_init(&cfg);
  const uint8_t flags = fuzz_u8(&in);
  cfg.scan_mode = flags & 1;
  cfg.have_dest_mac = (flags >> 1) & 1;
  // Mostly a console number the command line can give, sometimes any int.
  const uint16_t console = fuzz_u16(&in);
  cfg.console_number = (flags & 4) ? static_cast<int16_t>(console) : console % 100;
  for (uint8_t &b : cfg.dest_mac) b = fuzz_u8(&in);

  sockaddr_ll sender;
  memset(&sender, 0, sizeof sender);
  sender.sll_family = AF_PACKET;
  const uint16_t protocol = fuzz_u16(&in);
  sender.sll_protocol = (flags & 8) ? htons(protocol) : htons(CONSOLE_ETHERTYPE);
  sender.sll_halen = (flags & 16) ? fuzz_u8(&in) : 6;
  if (flags & 32)
    memcpy(sender.sll_addr, cfg.dest_mac, 6);
  else
    for (int i = 0; i < 6; i++) sender.sll_addr[i] = fuzz_u8(&in);

  size_t n = 0;
  const uint8_t *frame = fuzz_bytes(&in, FRAME_MAX, &n);
  PacketBuffer *buf = pbuf_alloc(static_cast<uint32_t>(n));
  FUZZ_CHECK(buf != nullptr);
  memcpy(pbuf_put(buf, static_cast<uint32_t>(n)), frame, n);
  const PacketBuffer before = *buf;

  char *line = static_cast<char *>(malloc(LOOP_SCAN_LINE_MAX));
  FUZZ_CHECK(line != nullptr);
  const RxAction action = loop_dispatch_frame(&cfg, buf, &sender, line);
  check_window(buf);
  FUZZ_CHECK(buf->head == before.head && buf->end == before.end);

  const bool ours = ntohs(sender.sll_protocol) == CONSOLE_ETHERTYPE;
  const uint8_t type = n > 0 ? frame[0] : 0xff;
  const bool output = n >= FRAME_HEADER_SIZE &&
                      (type == FRAME_CONSOLE_OUTPUT || type == FRAME_CONSOLE_OUTPUT_2) &&
                      frame[1] == cfg.console_number && from_station(&cfg, &sender);
  const uint16_t length = n >= FRAME_HEADER_SIZE ? frame_header_length(frame) : 0;
  const bool well_formed = length >= FRAME_HEADER_SIZE && length <= n;

  if (!ours) {
    FUZZ_CHECK(action == RX_FOREIGN);
  } else if (output && well_formed) {
    FUZZ_CHECK(action == RX_WRITE);
  } else if (cfg.scan_mode && n >= 2 && type == FRAME_SCAN_REPLY) {
    FUZZ_CHECK(action == RX_SCAN_LINE);
  } else {
    FUZZ_CHECK(action == RX_IGNORE);
  }

  if (action == RX_WRITE) {
    // The payload: the bytes after the header up to the frame's length.
    FUZZ_CHECK(buf->data == before.data + FRAME_HEADER_SIZE);
    FUZZ_CHECK(buf->len == static_cast<uint32_t>(length - FRAME_HEADER_SIZE));
    FUZZ_CHECK(buf->tail <= before.tail);
  } else {
    FUZZ_CHECK(buf->data == before.data && buf->tail == before.tail && buf->len == before.len);
  }
  if (action == RX_SCAN_LINE) {
    FUZZ_CHECK(memchr(line, '\0', LOOP_SCAN_LINE_MAX) != nullptr);
    char expected[LOOP_SCAN_LINE_MAX];
    const uint8_t *a = sender.sll_addr;
    snprintf(expected, sizeof expected, "Console: %u %02x:%02x:%02x:%02x:%02x:%02x\n",
             frame[1], a[0], a[1], a[2], a[3], a[4], a[5]);
    FUZZ_CHECK(strcmp(line, expected) == 0);
  }
  free(line);
  pbuf_free(buf);
  return 0;
}
