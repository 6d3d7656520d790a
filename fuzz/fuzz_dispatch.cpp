// The decision on one received frame (loop_dispatch_frame) with random
// configurations, frames and sender addresses, checked against the rules
// for console output and scan replies; then the decision on console output
// from a run of senders (latch_decide: the station latched onto, those hung
// up, those dropped) and the lines that tell of them. The frame lies in a block of exactly
// its own size, so any read beyond the bytes received runs off the block.
#include "client/latch.h"
#include "client/loop.h"
#include "fuzz/fuzz_input.h"
#include "wire/frame.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void check_window(const PacketBuffer *b) {
  FUZZ_CHECK(b->head <= b->data && b->data <= b->tail && b->tail <= b->end);
  FUZZ_CHECK(b->len == static_cast<uint32_t>(b->tail - b->data));
}

// Senders taken from the rest of the input, a few of them repeated, some
// payloads notices, the first frame sent at some point, with times that
// move on: every verdict must agree with what came before.
void check_latch(FuzzInput *in, const uint8_t first[6]) {
  LatchState s{};
  uint8_t seen[64][6];
  int64_t last_hang_up[64];
  bool hung_up[64] = {};
  int seen_count = 0, stations_hung_up = 0;
  int64_t now = 0;
  uint8_t sender[6];
  memcpy(sender, first, 6);
  static const char NOTICE[] = "\r\n[brantel-server: console 0 is in use]\r\n";
  static const char PLAIN[] = "login: ";
  for (int round = 0; round < 200; round++) {
    int known = -1;
    for (int i = 0; i < seen_count; i++)
      if (memcmp(seen[i], sender, 6) == 0) known = i;
    const bool was_latched = s.latched != 0;
    const bool ours = was_latched && memcmp(s.station, sender, 6) == 0;
    const uint8_t kind = fuzz_u8(in);
    const bool notice = (kind & 1) != 0;
    if ((kind & 2) != 0) latch_asked(&s);
    const bool asked = s.asked;
    const char *text = notice ? NOTICE : PLAIN;
    const LatchVerdict v =
        latch_decide(&s, sender, reinterpret_cast<const uint8_t *>(text), strlen(text), now);
    if ((sender[0] & 1) != 0 || !asked) {
      FUZZ_CHECK(v == LATCH_DROP);
      FUZZ_CHECK(s.latched == was_latched);
    } else if (ours) {
      FUZZ_CHECK(v == LATCH_SHOW);
    } else if (notice) {
      FUZZ_CHECK(v == LATCH_NOTICE && s.latched == was_latched);
    } else if (!was_latched) {
      FUZZ_CHECK(v == LATCH_TAKE && memcmp(s.station, sender, 6) == 0);
    } else {
      FUZZ_CHECK(v == LATCH_HANG_UP || v == LATCH_DROP);
      // At most once a second per station.
      if (v == LATCH_HANG_UP && known >= 0 && hung_up[known])
        FUZZ_CHECK(now - last_hang_up[known] >= LATCH_HANG_UP_EVERY_MS);
    }
    if (seen_count < 64 && known < 0) {
      known = seen_count;
      memcpy(seen[seen_count++], sender, 6);
    }
    if (v == LATCH_HANG_UP && known >= 0) {
      if (!hung_up[known]) stations_hung_up++;
      hung_up[known] = true;
      last_hang_up[known] = now;
    }
    FUZZ_CHECK(s.other_count <= LATCH_REMEMBERED);
    if (seen_count < 64) FUZZ_CHECK(s.other_count == stations_hung_up);
    std::string line;
    if (latch_take_line(&s, 7, now, &line)) {
      FUZZ_CHECK(line.compare(0, 18, "brantel: console 7") == 0);
      FUZZ_CHECK(line.find('\n') == line.size() - 1);
      FUZZ_CHECK(line.size() < 400);
    }
    if (in->left == 0) break;
    now += fuzz_u8(in) * 16;
    const uint8_t pick = fuzz_u8(in);
    if (pick < 128 && seen_count > 0) {
      memcpy(sender, seen[pick % seen_count], 6);
    } else {
      for (uint8_t &b : sender) b = fuzz_u8(in);
    }
  }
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
  if (action == RX_WRITE && latch_applies(&cfg)) check_latch(&in, sender.sll_addr);
  return 0;
}
