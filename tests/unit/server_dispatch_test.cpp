#include "server/core/frames.h"
#include "server/core/state.h"
#include "tests/support/bad_frames.h"
#include "tests/support/received.h"
#include "wire/frame.h"

#include <gtest/gtest.h>
#include <linux/if_packet.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const uint8_t STATION_A[6] = {0x02, 0, 0, 0, 0, 0x0a};
// B differs from A in the last byte only, NEAR_A in the first only: an
// address compared in part lets one of them pass for A.
const uint8_t STATION_B[6] = {0x02, 0, 0, 0, 0, 0x0b};
const uint8_t NEAR_A[6] = {0x06, 0, 0, 0, 0, 0x0a};
constexpr long long T0 = 1000000;
// Has to equal the 60 seconds that SetUp() and OwnershipTable pass to configure(), since the idle
// boundary is tested to the millisecond.
constexpr long long IDLE_MS = 60000;

// A server offering consoles 0 and 7 (indices 0 and 1), console 7 kept
// across hang-ups, with a one-minute idle time.
struct ServerDispatch : ::testing::Test {
  ServerState state;
  ServerActions actions;
  void SetUp() override { configure({}, 60); }
  // Starts the state afresh, so a test may call it again midway to drop the owners and idle time
  // of its earlier steps. An empty allowed list admits every station.
  void configure(std::vector<ServerMac> allowed, int idle_s) {
    ServerConfig cfg;
    cfg.verbose = 0;
    cfg.idle_s = idle_s;
    cfg.allowed = std::move(allowed);
    cfg.ifname = "x";
    // Console 7 sits at index 1, so mixing up the number in a frame with the index in
    // state.consoles makes a test fail.
    cfg.consoles = {{0, "sh", false}, {7, "top", true}};
    server_state_init(&state, &cfg);
  }
  const ServerActions &dispatch(std::vector<uint8_t> body, const uint8_t *from,
                                long long now = T0, uint16_t protocol = CONSOLE_ETHERTYPE,
                                uint8_t pkttype = PACKET_HOST) {
    // The body moves into the fixture first because the actions can point into it: the bytes of a
    // write are the received ones, not a copy. They are valid until the next dispatch().
    received = std::move(body);
    const ServerReceived rx = received_frame(received, from, now, protocol, pkttype);
    server_dispatch(&state, &rx, &actions);
    return actions;
  }
  void apply_all() {
    for (int i = 0; i < actions.count; i++)
      server_apply_attachment(&state, &actions.list[i]);
  }
  std::vector<ServerActionKind> kinds() const {
    std::vector<ServerActionKind> k;
    for (int i = 0; i < actions.count; i++) k.push_back(actions.list[i].kind);
    return k;
  }
  std::vector<uint8_t> received;
};

TEST_F(ServerDispatch, ScanRequestFromAnyStation) {
  dispatch({0x00, 0x00, 0x00, 0x04}, STATION_A);
  ASSERT_EQ(actions.count, 1);
  EXPECT_EQ(actions.list[0].kind, SERVER_ACT_SCAN_REPLIES);
  EXPECT_EQ(memcmp(actions.list[0].station, STATION_A, 6), 0);
  // The console byte of a request does not matter, nor Ethernet padding;
  // a request sent to everyone is the usual kind.
  std::vector<uint8_t> padded(46, 0);
  // Console 42 is not offered, yet the scan is answered. The length bytes say 4, so the 42 bytes
  // after the header are padding up to the Ethernet minimum of 46.
  padded[1] = 42;
  padded[3] = 4;
  dispatch(padded, STATION_B, T0, CONSOLE_ETHERTYPE, PACKET_BROADCAST);
  ASSERT_EQ(actions.count, 1);
  EXPECT_EQ(memcmp(actions.list[0].station, STATION_B, 6), 0);
}

TEST_F(ServerDispatch, InputAttachesAFreeConsoleThenWritesUpToLength) {
  // length 7: three payload bytes; the padding behind them is not input.
  std::vector<uint8_t> body = {0x04, 0x07, 0x00, 0x07, 'l', 's', '\r'};
  // Without the cut at the length field the write would hold 42 bytes instead of 7 - 4 = 3, with
  // 0xee behind the carriage return.
  body.resize(46, 0xee);
  dispatch(body, STATION_A);
  EXPECT_EQ(kinds(), (std::vector<ServerActionKind>{SERVER_ACT_ATTACH, SERVER_ACT_WRITE_INPUT}));
  EXPECT_EQ(actions.list[0].console, 1);
  EXPECT_EQ(actions.list[0].replaces_idle, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(actions.list[1].bytes),
                        actions.list[1].count),
            "ls\r");
  apply_all();
  EXPECT_TRUE(state.consoles[1].attached);
  EXPECT_EQ(state.consoles[1].heard_ms, T0);
  EXPECT_FALSE(state.consoles[0].attached);
}

TEST_F(ServerDispatch, LargestInputFrame) {
  std::vector<uint8_t> body(FRAME_MAX, 'z');
  frame_write_header(body.data(), FRAME_CONSOLE_INPUT, 0, FRAME_MAX);
  dispatch(body, STATION_A);
  ASSERT_EQ(actions.count, 2);
  EXPECT_EQ(actions.list[1].count, FRAME_MAX_PAYLOAD);
  EXPECT_EQ(actions.list[1].bytes, received.data() + 4);
}

TEST_F(ServerDispatch, WindowSizeAttachesAndSetsSize) {
  // A window size has no length field: its third and fourth bytes are the rows and columns, one
  // byte each, so neither can exceed 255.
  dispatch({0x06, 0x00, 40, 44}, STATION_A);
  EXPECT_EQ(kinds(), (std::vector<ServerActionKind>{SERVER_ACT_ATTACH, SERVER_ACT_SET_SIZE}));
  EXPECT_EQ(actions.list[1].rows, 40u);
  EXPECT_EQ(actions.list[1].cols, 44u);
}

// Station A owns both consoles (attached at T0); what a frame from A or B
// gives, and when. Console 0 ends its session on a hang-up, console 7 keeps
// its program.
TEST_F(ServerDispatch, OwnershipTable) {
  using K = std::vector<ServerActionKind>;
  const ServerActionKind END = SERVER_ACT_END_SESSION, ATTACH = SERVER_ACT_ATTACH,
                         WRITE = SERVER_ACT_WRITE_INPUT, SIZE = SERVER_ACT_SET_SIZE,
                         REFUSE = SERVER_ACT_REFUSE, DETACH = SERVER_ACT_DETACH;
  const uint8_t *A = STATION_A, *B = STATION_B, *FREE = nullptr;
  struct Case {
    const char *what;
    const uint8_t *from;
    std::vector<uint8_t> body;
    long long after_ms;
    K want;
    const uint8_t *owner_after;
  };
  const Case cases[] = {
      {"owner types", A, {0x04, 0x00, 0x00, 0x05, 'x'}, 1, {WRITE}, A},
      {"owner resizes", A, {0x06, 0x00, 50, 132}, 1, {SIZE}, A},
      {"owner sends an empty input frame", A, {0x04, 0x00, 0x00, 0x04}, 1, {WRITE}, A},
      {"other station types", B, {0x04, 0x00, 0x00, 0x05, 'x'}, 1, {REFUSE}, A},
      {"other station, empty input", B, {0x04, 0x00, 0x00, 0x04}, 1, {REFUSE}, A},
      {"other station resizes", B, {0x06, 0x00, 1, 1}, 1, {REFUSE}, A},
      {"other station just before idle", B, {0x04, 0x00, 0x00, 0x04}, IDLE_MS - 1, {REFUSE}, A},
      {"other station, owner idle", B, {0x04, 0x00, 0x00, 0x05, 'x'}, IDLE_MS, {END, ATTACH, WRITE}, B},
      {"other station resizes, owner idle", B, {0x06, 0x00, 1, 1}, IDLE_MS, {END, ATTACH, SIZE}, B},
      {"kept console, owner idle", B, {0x04, 0x07, 0x00, 0x05, 'x'}, IDLE_MS, {ATTACH, WRITE}, B},
      {"forged hang-up from another station", B, {0x02, 0x00}, 1, {}, A},
      {"station one first byte away types", NEAR_A, {0x04, 0x00, 0x00, 0x05, 'x'}, 1, {REFUSE}, A},
      {"station one first byte away resizes", NEAR_A, {0x06, 0x00, 1, 1}, 1, {REFUSE}, A},
      {"station one first byte away hangs up", NEAR_A, {0x02, 0x00}, 1, {}, A},
      {"owner hangs up", A, {0x02, 0x00}, 1, {DETACH, END}, FREE},
      {"owner hangs up a kept console", A, {0x02, 0x07}, 1, {DETACH}, FREE},
  };
  for (const Case &c : cases) {
    configure({}, 60);
    dispatch({0x04, 0x00, 0x00, 0x04}, A, T0);
    apply_all();
    dispatch({0x04, 0x07, 0x00, 0x04}, A, T0);
    apply_all();
    dispatch(c.body, c.from, T0 + c.after_ms);
    EXPECT_EQ(kinds(), c.want) << c.what;
    for (int i = 0; i < actions.count; i++) {
      const ServerAction &a = actions.list[i];
      if (a.kind == REFUSE) {
        EXPECT_EQ(a.refusal, SERVER_REFUSED_NOT_OWNER) << c.what;
      }
      if (a.kind == ATTACH) {
        EXPECT_EQ(a.replaces_idle, 1) << c.what;
      }
    }
    apply_all();
    const ServerConsole &console = state.consoles[c.body[1] == 0 ? 0 : 1];
    EXPECT_EQ(console.attached != 0, c.owner_after != nullptr) << c.what;
    if (c.owner_after != nullptr) {
      EXPECT_EQ(memcmp(console.station, c.owner_after, 6), 0) << c.what;
    }
  }
}

TEST_F(ServerDispatch, IdleTimeCountsFromTheOwnersLastFrame) {
  dispatch({0x04, 0x00, 0x00, 0x04}, STATION_A, T0);
  apply_all();
  // This frame moves the idle clock: at T0 + 60010 the owner has been silent for 20 ms, although
  // it attached 60010 ms before, so B is refused.
  dispatch({0x04, 0x00, 0x00, 0x05, 'k'}, STATION_A, T0 + IDLE_MS - 10);
  apply_all();
  dispatch({0x04, 0x00, 0x00, 0x04}, STATION_B, T0 + IDLE_MS + 10);
  EXPECT_EQ(kinds(), std::vector<ServerActionKind>{SERVER_ACT_REFUSE});
  // With -i 0 an owner never goes idle.
  configure({}, 0);
  dispatch({0x04, 0x00, 0x00, 0x04}, STATION_A, T0);
  apply_all();
  dispatch({0x04, 0x00, 0x00, 0x04}, STATION_B, T0 + 1000LL * 1000 * 1000);
  EXPECT_EQ(kinds(), std::vector<ServerActionKind>{SERVER_ACT_REFUSE});
}

TEST_F(ServerDispatch, HangupFreesTheConsoleForTheNextStation) {
  dispatch({0x04, 0x00, 0x00, 0x05, 'a'}, STATION_A);
  apply_all();
  dispatch({0x02, 0x00}, STATION_A);
  apply_all();
  EXPECT_FALSE(state.consoles[0].attached);
  dispatch({0x02, 0x00}, STATION_A);  // a second hang-up does nothing
  EXPECT_EQ(actions.count, 0);
  // One millisecond after the hang-up no idle time can have run out, so B gets the console only
  // because it is free, and replaces_idle stays 0.
  dispatch({0x04, 0x00, 0x00, 0x05, 'b'}, STATION_B, T0 + 1);
  EXPECT_EQ(kinds(), (std::vector<ServerActionKind>{SERVER_ACT_ATTACH, SERVER_ACT_WRITE_INPUT}));
  EXPECT_EQ(actions.list[0].replaces_idle, 0);
}

// Group source addresses, the server's own address and frames the kernel
// saw only because the interface is promiscuous never count, whatever they
// ask.
TEST_F(ServerDispatch, OnlyRealStationsAddressedToUs) {
  const uint8_t OURS[6] = {0x02, 0, 0, 0, 0, 0x5e};
  memcpy(state.own_mac, OURS, 6);
  state.have_own_mac = 1;
  const uint8_t BROADCAST[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  const uint8_t IPV6_MULTICAST[6] = {0x33, 0x33, 0, 0, 0, 0x01};
  const uint8_t GROUP_BIT[6] = {0x03, 0, 0, 0, 0, 0x0a};
  struct Case {
    const char *what;
    const uint8_t *from;
    uint8_t pkttype;
  };
  const Case cases[] = {
      {"broadcast source", BROADCAST, PACKET_HOST},
      {"IPv6 multicast source", IPV6_MULTICAST, PACKET_BROADCAST},
      {"group bit only", GROUP_BIT, PACKET_HOST},
      {"for another station", STATION_A, PACKET_OTHERHOST},
      {"our own frame", STATION_A, PACKET_OUTGOING},
      {"looped back", STATION_A, PACKET_LOOPBACK},
      {"our own address", OURS, PACKET_HOST},
      {"our own address, to everyone", OURS, PACKET_BROADCAST},
  };
  const std::vector<uint8_t> bodies[] = {
      {0x00, 0x00, 0x00, 0x04}, {0x04, 0x00, 0x00, 0x05, 'a'}, {0x06, 0x00, 24, 80}};
  for (const Case &c : cases)
    for (const std::vector<uint8_t> &body : bodies) {
      dispatch(body, c.from, T0, CONSOLE_ETHERTYPE, c.pkttype);
      EXPECT_EQ(actions.count, 0) << c.what << " " << int(body[0]);
    }
  // An address one byte away from ours is another station's.
  const uint8_t NEAR_OURS_FIRST[6] = {0x06, 0, 0, 0, 0, 0x5e};
  const uint8_t NEAR_OURS_LAST[6] = {0x02, 0, 0, 0, 0, 0x5f};
  for (const uint8_t *near_ours : {NEAR_OURS_FIRST, NEAR_OURS_LAST}) {
    dispatch({0x00, 0x00, 0x00, 0x04}, near_ours);
    EXPECT_EQ(kinds(), std::vector<ServerActionKind>{SERVER_ACT_SCAN_REPLIES}) << int(near_ours[0]);
  }
  // Nor can such a frame hang up the real owner.
  dispatch({0x04, 0x00, 0x00, 0x04}, STATION_A);
  apply_all();
  dispatch({0x02, 0x00}, STATION_A, T0, CONSOLE_ETHERTYPE, PACKET_OTHERHOST);
  EXPECT_EQ(actions.count, 0);
}

TEST_F(ServerDispatch, AllowListRefusesEveryoneElse) {
  configure({ServerMac{{0x02, 0, 0, 0, 0, 0x0a}}}, 60);
  for (const std::vector<uint8_t> &body : {std::vector<uint8_t>{0x00, 0x00, 0x00, 0x04},
                                           std::vector<uint8_t>{0x04, 0x00, 0x00, 0x05, 'a'},
                                           std::vector<uint8_t>{0x06, 0x00, 24, 80}}) {
    for (const uint8_t *from : {STATION_B, NEAR_A}) {
      dispatch(body, from);
      ASSERT_EQ(actions.count, 1) << int(body[0]);
      EXPECT_EQ(actions.list[0].kind, SERVER_ACT_REFUSE);
      EXPECT_EQ(actions.list[0].refusal, SERVER_REFUSED_NOT_ALLOWED);
    }
  }
  EXPECT_FALSE(state.consoles[0].attached);
  dispatch({0x00, 0x00, 0x00, 0x04}, STATION_A);
  EXPECT_EQ(kinds(), std::vector<ServerActionKind>{SERVER_ACT_SCAN_REPLIES});
  dispatch({0x04, 0x00, 0x00, 0x05, 'a'}, STATION_A);
  EXPECT_EQ(kinds(), (std::vector<ServerActionKind>{SERVER_ACT_ATTACH, SERVER_ACT_WRITE_INPUT}));
}

TEST_F(ServerDispatch, MalformedAndForeignFramesGiveNothing) {
  for (const BadFrame &f : bad_frames()) {
    dispatch(f.body, STATION_A, T0, f.ethertype);
    EXPECT_EQ(actions.count, 0) << f.what;
  }
  EXPECT_FALSE(state.consoles[0].attached);
  EXPECT_FALSE(state.consoles[1].attached);
}

TEST(ServerOutput, ChunksIntoFramesOfAtMost1496Bytes) {
  PacketBuffer *buf = pbuf_alloc(FRAME_MAX);
  ASSERT_NE(buf, nullptr);
  std::vector<uint8_t> out(3000);
  // The pattern repeats every 256 bytes and 1496 is no multiple of that, so a lost, repeated or
  // swapped full frame shows in joined.
  for (size_t i = 0; i < out.size(); i++) out[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> joined;
  std::vector<size_t> sizes;
  size_t at = 0;
  while (at < out.size()) {
    // Returns how many payload bytes went into this frame, and the caller goes on from there: 3000
    // bytes give 1496, 1496 and 8.
    size_t taken = server_build_output(buf, 9, out.data() + at, out.size() - at);
    ASSERT_GT(taken, 0u);
    ASSERT_EQ(buf->len, taken + 4);
    EXPECT_EQ(buf->data[0], FRAME_CONSOLE_OUTPUT);
    EXPECT_EQ(buf->data[1], 9);
    EXPECT_EQ(frame_header_length(buf->data), buf->len);
    joined.insert(joined.end(), buf->data + 4, buf->data + buf->len);
    sizes.push_back(taken);
    at += taken;
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{1496, 1496, 8}));
  EXPECT_EQ(joined, out);
  pbuf_free(buf);
}

TEST(ServerOutput, ScanReply) {
  PacketBuffer *buf = pbuf_alloc(FRAME_SMALL_BUFFER);
  ASSERT_NE(buf, nullptr);
  server_build_scan_reply(buf, 200);
  ASSERT_EQ(buf->len, 4u);
  EXPECT_EQ(std::vector<uint8_t>(buf->data, buf->data + 4),
            (std::vector<uint8_t>{0x03, 200, 0x00, 0x04}));
  pbuf_free(buf);
}

}  // namespace
