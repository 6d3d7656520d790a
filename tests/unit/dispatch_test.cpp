/*
 * Checks what the client makes of a received frame, and what it does with its own input. Each
 * table row becomes a packet buffer plus the link-layer sender address the kernel would supply,
 * and loop_dispatch_frame chooses an action from those two and the configuration. For output the
 * result is the buffer itself, narrowed to the payload; for a scan reply it is a text line. Later
 * tests use a shorter helper that reports just the action, and the input tests call the decision
 * functions without a buffer.
 */
#include "client/loop.h"
#include "wire/frame.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const uint8_t kServer[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0a};
const uint8_t kStranger[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x66};

struct RxCase {
  const char *name;
  std::vector<uint8_t> frame;
  int scan;
  int console;
  bool dest_given;
  const uint8_t *sender;
  uint16_t ethertype;
  RxAction action;
  std::string written;  // payload for RX_WRITE, line for RX_SCAN_LINE
};

// Builds a frame from its four header bytes and a payload. The length field is taken as given, not
// worked out from bytes, so a row can claim more or less than it carries. The field counts the
// header too: "hello" needs 5 + 4 = 9.
std::vector<uint8_t> output(uint8_t type, uint8_t console, uint16_t length,
                            const std::string &bytes) {
  std::vector<uint8_t> f = {type, console, static_cast<uint8_t>(length >> 8),
                            static_cast<uint8_t>(length & 0xff)};
  for (char ch : bytes) f.push_back(static_cast<uint8_t>(ch));
  return f;
}

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RxCase &c, std::ostream *os) { *os << c.name; }

class Dispatch : public ::testing::TestWithParam<RxCase> {};

TEST_P(Dispatch, DecidesFromBytesReceived) {
  const RxCase &c = GetParam();
  ClientConfig cfg;
  config_init(&cfg);
  cfg.scan_mode = c.scan;
  cfg.console_number = c.console;
  if (c.dest_given) {
    cfg.have_dest_mac = 1;
    memcpy(cfg.dest_mac, kServer, 6);
  }
  // The frame sits at the end of the block, so a read past the bytes
  // received would leave it (and the sanitizer build would see it).
  PacketBuffer *buf = pbuf_alloc(static_cast<uint32_t>(c.frame.size()));
  ASSERT_NE(buf, nullptr);
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!c.frame.empty()) memcpy(pbuf_put(buf, static_cast<uint32_t>(c.frame.size())),
                               c.frame.data(), c.frame.size());
  sockaddr_ll sender;
  // Zeroing leaves sll_pkttype at 0, which is PACKET_HOST, so each row counts as addressed to this
  // machine.
  memset(&sender, 0, sizeof sender);
  sender.sll_protocol = htons(c.ethertype);
  sender.sll_halen = 6;
  memcpy(sender.sll_addr, c.sender, 6);
  char line[LOOP_SCAN_LINE_MAX] = "";

  RxAction got = loop_dispatch_frame(&cfg, buf, &sender, line);

  EXPECT_EQ(got, c.action);
  if (got == RX_WRITE) {
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf->data), buf->len), c.written);
    // The payload stays where it was received: data has moved past the 4-byte header, and len must
    // agree with tail once padding is cut off.
    EXPECT_EQ(buf->data, buf->head + 4);
    EXPECT_EQ(buf->len, static_cast<uint32_t>(buf->tail - buf->data));
  } else if (got == RX_SCAN_LINE) {
    EXPECT_EQ(std::string(line), c.written);
  }
  pbuf_free(buf);
}

// With the 4-byte header this makes 60 bytes. A length of 10 leaves 10 - 4 = 6 payload bytes, so
// the 50 Z characters are padding to be dropped.
std::string sixty_bytes_length_10() {
  return std::string("abcdef") + std::string(50, 'Z');
}

// A length is accepted when it is at least 4 and no more than the bytes received, so 3, 10 with 7
// bytes present, and 65535 are ignored. Scan replies need two bytes and carry no length. They
// count only in scan mode, where neither the console number nor the configured destination filters
// them, and the printed address is the sender's.
INSTANTIATE_TEST_SUITE_P(
    Table, Dispatch,
    ::testing::Values(
        RxCase{"output", output(1, 0, 9, "hello"), 0, 0, false, kServer, 0x6811, RX_WRITE,
               "hello"},
        RxCase{"output_2", output(5, 0, 9, "hello"), 0, 0, false, kServer, 0x6811, RX_WRITE,
               "hello"},
        RxCase{"binary_payload", output(1, 3, 8, std::string("\0\x1d\xff\n", 4)), 0, 3,
               false, kServer, 0x6811, RX_WRITE, std::string("\0\x1d\xff\n", 4)},
        RxCase{"length_trims_padding", output(1, 0, 10, sixty_bytes_length_10()), 0, 0,
               false, kServer, 0x6811, RX_WRITE, "abcdef"},
        RxCase{"no_payload", output(1, 0, 4, "pad"), 0, 0, false, kServer, 0x6811, RX_WRITE,
               ""},
        RxCase{"output_in_scan_mode", output(1, 0, 6, "ok"), 1, 0, false, kServer, 0x6811,
               RX_WRITE, "ok"},
        RxCase{"other_console", output(1, 4, 9, "hello"), 0, 3, false, kServer, 0x6811,
               RX_IGNORE, ""},
        RxCase{"console_byte_is_unsigned", output(1, 0x80, 9, "hello"), 0, 0, false, kServer,
               0x6811, RX_IGNORE, ""},
        RxCase{"length_beyond_bytes", output(1, 0, 10, "abc"), 0, 0, false, kServer, 0x6811,
               RX_IGNORE, ""},
        RxCase{"length_below_header", output(1, 0, 3, "abc"), 0, 0, false, kServer, 0x6811,
               RX_IGNORE, ""},
        RxCase{"length_65535", output(1, 0, 0xffff, "abc"), 0, 0, false, kServer, 0x6811,
               RX_IGNORE, ""},
        RxCase{"truncated_header", {1, 0, 0}, 0, 0, false, kServer, 0x6811, RX_IGNORE, ""},
        RxCase{"one_byte", {1}, 0, 0, false, kServer, 0x6811, RX_IGNORE, ""},
        RxCase{"empty", {}, 0, 0, false, kServer, 0x6811, RX_IGNORE, ""},
        RxCase{"other_ethertype", output(1, 0, 9, "hello"), 0, 0, false, kServer, 0x0800,
               RX_FOREIGN, ""},
        RxCase{"input_frame", output(4, 0, 9, "hello"), 0, 0, false, kServer, 0x6811,
               RX_IGNORE, ""},
        RxCase{"window_size_frame", {6, 0, 24, 80}, 0, 0, false, kServer, 0x6811, RX_IGNORE,
               ""},
        RxCase{"unknown_type", output(0x99, 0, 9, "hello"), 0, 0, false, kServer, 0x6811,
               RX_IGNORE, ""},
        RxCase{"stranger_without_destination", output(1, 0, 6, "hi"), 0, 0, false, kStranger,
               0x6811, RX_WRITE, "hi"},
        RxCase{"stranger_with_destination", output(1, 0, 6, "hi"), 0, 0, true, kStranger,
               0x6811, RX_IGNORE, ""},
        RxCase{"server_with_destination", output(1, 0, 6, "hi"), 0, 0, true, kServer, 0x6811,
               RX_WRITE, "hi"},
        RxCase{"scan_reply", {3, 2}, 1, 0, false, kServer, 0x6811, RX_SCAN_LINE,
               "Console: 2 02:00:00:00:00:0a\n"},
        RxCase{"scan_reply_rest_unread", {3, 200, 9, 9, 9}, 1, 7, true, kStranger, 0x6811,
               RX_SCAN_LINE, "Console: 200 02:00:00:00:00:66\n"},
        RxCase{"scan_reply_too_short", {3}, 1, 0, false, kServer, 0x6811, RX_IGNORE, ""},
        RxCase{"scan_reply_outside_scan", {3, 2}, 0, 0, false, kServer, 0x6811, RX_IGNORE,
               ""}),
    [](const ::testing::TestParamInfo<RxCase> &p) { return p.param.name; });

// Dispatches one frame from `mac`, received as the kernel classed it.
RxAction dispatch_one(const ClientConfig *cfg, const std::vector<uint8_t> &frame,
                      const uint8_t mac[6], unsigned char pkttype = PACKET_HOST) {
  // Frames passed here must fit in 64 bytes; those in the tests below have at most 6.
  PacketBuffer *buf = pbuf_alloc(64);
  memcpy(pbuf_put(buf, static_cast<uint32_t>(frame.size())), frame.data(), frame.size());
  sockaddr_ll sender;
  memset(&sender, 0, sizeof sender);
  sender.sll_protocol = htons(CONSOLE_ETHERTYPE);
  sender.sll_pkttype = pkttype;
  sender.sll_halen = 6;
  memcpy(sender.sll_addr, mac, 6);
  char line[LOOP_SCAN_LINE_MAX];
  RxAction action = loop_dispatch_frame(cfg, buf, &sender, line);
  pbuf_free(buf);
  return action;
}

TEST(Dispatch, BroadcastDestinationFiltersNoOne) {
  ClientConfig cfg;
  config_init(&cfg);
  cfg.have_dest_mac = 1;
  // With a station address here kStranger would be ignored, but a broadcast address names no
  // single station to compare with.
  memset(cfg.dest_mac, 0xff, 6);
  EXPECT_EQ(dispatch_one(&cfg, output(1, 0, 6, "hi"), kStranger), RX_WRITE);
}

TEST(Dispatch, FrameForAnotherStationIsNotOurs) {
  ClientConfig cfg;
  config_init(&cfg);
  cfg.scan_mode = 1;
  // Scan mode is on, so the same reply {3, 1} is accepted as a broadcast and foreign when
  // addressed elsewhere: the packet type alone decides.
  EXPECT_EQ(dispatch_one(&cfg, output(1, 0, 6, "hi"), kServer, PACKET_OTHERHOST), RX_FOREIGN);
  EXPECT_EQ(dispatch_one(&cfg, {3, 1}, kServer, PACKET_OTHERHOST), RX_FOREIGN);
  EXPECT_EQ(dispatch_one(&cfg, {3, 1}, kServer, PACKET_BROADCAST), RX_SCAN_LINE);
}

// The close key closes only alone: a read that starts with it and holds
// more (a paste) is data.
TEST(InputAction, CloseKeyStartingALongerReadIsData) {
  ClientConfig cfg;
  config_init(&cfg);
  // The arguments are the number of bytes read and the first of them; with 2 bytes the escape
  // value has no special meaning.
  EXPECT_EQ(loop_input_action(&cfg, 2, ESCAPE_BYTE), IN_SEND);
}

// Input that is lost (a failed read, a terminal gone) hangs up; the end of
// a pipe or file does not, and a scan, which holds no session, never does.
TEST(InputEnd, HangsUpOnlyWhenInputIsLost) {
  struct Case {
    int scan_mode;
    // The rows pair the kinds of loss with a mode: the end of a terminal hangs up at scan 0, while
    // at scan 1 neither that nor a failed read does.
    bool read_failed, on_terminal, hangs_up;
  };
  // A failed read, and the end of a pipe, are driven through the real
  // program in the sandbox (faults_test, loop_test).
  const Case cases[] = {{0, false, true, true}, {1, true, false, false}, {1, false, true, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "scan " << c.scan_mode << " failed " << c.read_failed
                                    << " terminal " << c.on_terminal);
    ClientConfig cfg;
    config_init(&cfg);
    cfg.scan_mode = c.scan_mode;
    EXPECT_EQ(loop_input_end_hangs_up(&cfg, c.read_failed, c.on_terminal), c.hangs_up);
  }
}

}  // namespace
