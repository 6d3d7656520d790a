#include "server/output.h"
#include "server/state.h"
#include "wire/frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const uint8_t STATION_A[6] = {0x02, 0, 0, 0, 0, 0x0a};
const uint8_t STATION_B[6] = {0x02, 0, 0, 0, 0, 0x0b};

// A server offering consoles 0 and 7 (indices 0 and 1).
struct ServerDispatch : ::testing::Test {
  ServerState state;
  ServerActions actions;
  void SetUp() override {
    ServerConfig cfg;
    cfg.verbose = 0;
    cfg.ifname = "x";
    cfg.consoles = {{0, "sh"}, {7, "top"}};
    server_state_init(&state, &cfg);
  }
  const ServerActions &dispatch(std::vector<uint8_t> body, const uint8_t *from,
                                uint16_t protocol = CONSOLE_ETHERTYPE) {
    received = std::move(body);
    server_dispatch(&state, protocol, received.data(), received.size(), from,
                    &actions);
    return actions;
  }
  void apply_all() {
    for (int i = 0; i < actions.count; i++)
      server_apply_attachment(&state, &actions.list[i]);
  }
  std::vector<uint8_t> received;
};

TEST_F(ServerDispatch, ScanRequestFromAnyStation) {
  dispatch({0x00, 0x00, 0x00, 0x04}, STATION_A);
  ASSERT_EQ(actions.count, 1);
  EXPECT_EQ(actions.list[0].kind, SERVER_ACT_SCAN_REPLIES);
  EXPECT_EQ(memcmp(actions.list[0].station, STATION_A, 6), 0);
  // The console byte of a request does not matter, nor Ethernet padding.
  std::vector<uint8_t> padded(46, 0);
  padded[1] = 42;
  padded[3] = 4;
  dispatch(padded, STATION_B);
  ASSERT_EQ(actions.count, 1);
  EXPECT_EQ(memcmp(actions.list[0].station, STATION_B, 6), 0);
}

TEST_F(ServerDispatch, InputAttachesThenWritesUpToLength) {
  // length 7: three payload bytes; the padding behind them is not input.
  std::vector<uint8_t> body = {0x04, 0x07, 0x00, 0x07, 'l', 's', '\r'};
  body.resize(46, 0xee);
  dispatch(body, STATION_A);
  ASSERT_EQ(actions.count, 2);
  EXPECT_EQ(actions.list[0].kind, SERVER_ACT_ATTACH);
  EXPECT_EQ(actions.list[0].console, 1);
  EXPECT_EQ(actions.list[1].kind, SERVER_ACT_WRITE_INPUT);
  EXPECT_EQ(actions.list[1].console, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(actions.list[1].bytes),
                        actions.list[1].count),
            "ls\r");
  apply_all();
  EXPECT_TRUE(state.consoles[1].attached);
  EXPECT_FALSE(state.consoles[0].attached);

  // From the attached station: no second attach.
  dispatch({0x04, 0x07, 0x00, 0x05, 'x'}, STATION_A);
  ASSERT_EQ(actions.count, 1);
  EXPECT_EQ(actions.list[0].kind, SERVER_ACT_WRITE_INPUT);

  // Another station takes the console over (the first may have vanished).
  dispatch({0x04, 0x07, 0x00, 0x05, 'y'}, STATION_B);
  ASSERT_EQ(actions.count, 2);
  EXPECT_EQ(actions.list[0].kind, SERVER_ACT_ATTACH);
  apply_all();
  EXPECT_EQ(memcmp(state.consoles[1].station, STATION_B, 6), 0);
}

TEST_F(ServerDispatch, EmptyInputOnlyAttaches) {
  dispatch({0x04, 0x00, 0x00, 0x04}, STATION_A);
  ASSERT_EQ(actions.count, 1);
  EXPECT_EQ(actions.list[0].kind, SERVER_ACT_ATTACH);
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
  dispatch({0x06, 0x00, 40, 44}, STATION_A);
  ASSERT_EQ(actions.count, 2);
  EXPECT_EQ(actions.list[0].kind, SERVER_ACT_ATTACH);
  EXPECT_EQ(actions.list[1].kind, SERVER_ACT_SET_SIZE);
  EXPECT_EQ(actions.list[1].rows, 40u);
  EXPECT_EQ(actions.list[1].cols, 44u);
  apply_all();
  dispatch({0x06, 0x00, 50, 132}, STATION_A);
  ASSERT_EQ(actions.count, 1);
  EXPECT_EQ(actions.list[0].kind, SERVER_ACT_SET_SIZE);
}

TEST_F(ServerDispatch, HangupDetachesOnlyTheAttachedStation) {
  dispatch({0x04, 0x00, 0x00, 0x05, 'a'}, STATION_A);
  apply_all();
  dispatch({0x02, 0x00}, STATION_B);
  EXPECT_EQ(actions.count, 0);
  dispatch({0x02, 0x07}, STATION_A);  // a console it is not attached to
  EXPECT_EQ(actions.count, 0);
  dispatch({0x02, 0x00}, STATION_A);
  ASSERT_EQ(actions.count, 1);
  EXPECT_EQ(actions.list[0].kind, SERVER_ACT_DETACH);
  apply_all();
  EXPECT_FALSE(state.consoles[0].attached);
  dispatch({0x02, 0x00}, STATION_A);  // a second hang-up does nothing
  EXPECT_EQ(actions.count, 0);
}

TEST_F(ServerDispatch, MalformedAndForeignFramesGiveNothing) {
  struct Case {
    const char *what;
    std::vector<uint8_t> body;
    uint16_t protocol;
  };
  const Case cases[] = {
      {"empty", {}, CONSOLE_ETHERTYPE},
      {"one byte", {0x04}, CONSOLE_ETHERTYPE},
      {"input, header cut short", {0x04, 0x00, 0x00}, CONSOLE_ETHERTYPE},
      {"input, length 3", {0x04, 0x00, 0x00, 0x03, 'a'}, CONSOLE_ETHERTYPE},
      {"input, length 0", {0x04, 0x00, 0x00, 0x00, 'a'}, CONSOLE_ETHERTYPE},
      {"input, length beyond the bytes", {0x04, 0x00, 0x00, 0x09, 'a'}, CONSOLE_ETHERTYPE},
      {"input, length 65535", {0x04, 0x00, 0xff, 0xff, 'a'}, CONSOLE_ETHERTYPE},
      {"input, console not offered", {0x04, 0x01, 0x00, 0x05, 'a'}, CONSOLE_ETHERTYPE},
      {"input, console 255", {0x04, 0xff, 0x00, 0x05, 'a'}, CONSOLE_ETHERTYPE},
      {"input, other EtherType", {0x04, 0x00, 0x00, 0x05, 'a'}, 0x0800},
      {"scan, other EtherType", {0x00, 0x00, 0x00, 0x04}, 0x88b5},
      {"scan, two bytes", {0x00, 0x00}, CONSOLE_ETHERTYPE},
      {"scan, bad length", {0x00, 0x00, 0x00, 0x05}, CONSOLE_ETHERTYPE},
      {"window size, three bytes", {0x06, 0x00, 24}, CONSOLE_ETHERTYPE},
      {"window size, console not offered", {0x06, 0x03, 24, 80}, CONSOLE_ETHERTYPE},
      {"hang-up, nobody attached", {0x02, 0x00}, CONSOLE_ETHERTYPE},
      {"console output from a station", {0x01, 0x00, 0x00, 0x05, 'a'}, CONSOLE_ETHERTYPE},
      {"output 2 from a station", {0x05, 0x00, 0x00, 0x05, 'a'}, CONSOLE_ETHERTYPE},
      {"scan reply from a station", {0x03, 0x00}, CONSOLE_ETHERTYPE},
      {"unknown type", {0x07, 0x00, 0x00, 0x04}, CONSOLE_ETHERTYPE},
      {"type 255", {0xff, 0x00, 0x00, 0x04}, CONSOLE_ETHERTYPE},
  };
  for (const Case &c : cases) {
    dispatch(c.body, STATION_A, c.protocol);
    EXPECT_EQ(actions.count, 0) << c.what;
  }
  EXPECT_FALSE(state.consoles[0].attached);
  EXPECT_FALSE(state.consoles[1].attached);
}

TEST(ServerOutput, ChunksIntoFramesOfAtMost1496Bytes) {
  PacketBuffer *buf = pbuf_alloc(FRAME_MAX);
  ASSERT_NE(buf, nullptr);
  std::vector<uint8_t> out(3000);
  for (size_t i = 0; i < out.size(); i++) out[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> joined;
  std::vector<size_t> sizes;
  size_t at = 0;
  while (at < out.size()) {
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
