// The connection loop of the real brantel against the test peer: keystrokes
// out as input frames, console output back to standard output, the close
// key, end of input and scan mode.
#include "tests/support/peer.h"
#include "tests/support/proc.h"
#include "tests/support/sandbox.h"
#include "wire/frame.h"

#include <string>
#include <vector>

namespace {

const std::string SERVER_MAC_TEXT = "02:00:00:00:00:0a";

using Bytes = std::vector<uint8_t>;

class Loop : public PeerTest {
 protected:
  // Starts brantel on pipes and waits until its loop runs (the banner is
  // its last word before the loop).
  void start(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {VETH_CLIENT_IF};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_OK(child_spawn(&client, BRANTEL_BIN, argv));
    ASSERT_OK(child_wait_for(&client, CHILD_STDERR, BANNER, WAIT_MS));
  }

  // Waits for the next frame of ours and checks its addresses.
  void expect_frame(const uint8_t dst[6], const Bytes &body) {
    EthFrame f;
    ASSERT_OK(rawpeer_recv(&peer, &f, WAIT_MS, CONSOLE_ETHERTYPE));
    EXPECT_EQ(mac_text(f.dst), mac_text(dst));
    EXPECT_EQ(mac_text(f.src), mac_text(VETH_CLIENT_MAC));
    // Short frames may carry padding: compare the body's own bytes.
    ASSERT_GE(f.body.size(), body.size()) << hex_text(f.body);
    EXPECT_EQ(hex_text(Bytes(f.body.begin(), f.body.begin() + static_cast<long>(body.size()))),
              hex_text(body));
  }

  void send_output(uint8_t console, const std::string &payload,
                   const uint8_t *src = VETH_PEER_MAC) {
    ASSERT_OK(rawpeer_send(&peer, eth_frame(VETH_CLIENT_MAC, src, CONSOLE_ETHERTYPE,
                                            console_body(FRAME_CONSOLE_OUTPUT, console, payload))));
  }

  Child client;
};

// Piped input without a destination: a scan first, and the keys go to the
// one server that offers the console.
TEST_F(Loop, KeystrokeOnPipesGoesToTheOneServerThatScanFinds) {
  ASSERT_OK(child_spawn(&client, BRANTEL_BIN, {VETH_CLIENT_IF, "3", "debug"}));
  expect_frame(FRAME_BROADCAST, {0x00, 0x03, 0x00, 0x04});
  ASSERT_OK(rawpeer_send(&peer, eth_frame(VETH_CLIENT_MAC, VETH_PEER_MAC, CONSOLE_ETHERTYPE,
                                          {FRAME_SCAN_REPLY, 3})));
  ASSERT_OK(child_wait_for(&client, CHILD_STDERR, BANNER, WAIT_MS));
  ASSERT_OK(child_write(&client, "a"));
  expect_frame(VETH_PEER_MAC, {0x04, 0x03, 0x00, 0x05, 0x61});
  ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, "sent 5 bytes to 02:00:00:00:00:0a\n", WAIT_MS));
  EXPECT_NE(client.out.find("read 1 bytes from stdin\n"), std::string::npos);
}

TEST_F(Loop, KeystrokeGoesToDestination) {
  start({SERVER_MAC_TEXT});
  ASSERT_OK(child_write(&client, "hello"));
  expect_frame(VETH_PEER_MAC, {0x04, 0x00, 0x00, 0x09, 'h', 'e', 'l', 'l', 'o'});
  EXPECT_EQ(client.out, "") << "no traces without debug";
}

TEST_F(Loop, ConsoleOutputArrivesUnchanged) {
  start({"7", SERVER_MAC_TEXT});
  const std::string binary("line\r\n\0\x1d\xff\x80 end", 14);
  send_output(7, binary);
  send_output(8, "not mine");
  send_output(7, "next");
  ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, "next", WAIT_MS));
  EXPECT_EQ(client.out, binary + "next");
}

TEST_F(Loop, OutputFromAnotherStationIsDroppedWithDestination) {
  const uint8_t stranger[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x66};
  start({SERVER_MAC_TEXT});
  send_output(0, "forged ", stranger);
  send_output(0, "genuine");
  ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, "genuine", WAIT_MS));
  EXPECT_EQ(client.out, "genuine");
}

TEST_F(Loop, OutputAddressedToAnotherStationIsNotShown) {
  const uint8_t elsewhere[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x77};
  start({"debug", SERVER_MAC_TEXT});
  ASSERT_OK(rawpeer_send(&peer, eth_frame(elsewhere, VETH_PEER_MAC, CONSOLE_ETHERTYPE,
                                          console_body(FRAME_CONSOLE_OUTPUT, 0, "theirs "))));
  send_output(0, "ours");
  ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, "ours", WAIT_MS));
  EXPECT_EQ(client.out, "Debug mode\nReceived ORVIND\nours");
}

TEST_F(Loop, DebugTracesReceivedFrames) {
  start({"debug", SERVER_MAC_TEXT});
  send_output(0, "x");
  ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, "Received ORVIND\nx", WAIT_MS));
}

TEST_F(Loop, LoneEscapeHangsUpAndExits) {
  start({"12", SERVER_MAC_TEXT});
  // Inside a longer read the close byte is data.
  ASSERT_OK(child_write(&client, "a\x1d"));
  expect_frame(VETH_PEER_MAC, {0x04, 0x0c, 0x00, 0x06, 'a', 0x1d});
  ASSERT_OK(child_write(&client, "\x1d"));
  expect_frame(VETH_PEER_MAC, {0x02, 0x0c});
  int code = -1;
  ASSERT_OK(child_wait_exit(&client, WAIT_MS, &code));
  EXPECT_EQ(code, 0);
}

TEST_F(Loop, EndOfInputExitsWithoutHangup) {
  start({SERVER_MAC_TEXT});
  child_close_stdin(&client);
  int code = -1;
  ASSERT_OK(child_wait_exit(&client, WAIT_MS, &code));
  EXPECT_EQ(code, 0);
  EXPECT_NE(client.err.find("read() EOF\n"), std::string::npos) << client.err;
  EthFrame f;
  EXPECT_FALSE(rawpeer_recv(&peer, &f, 300, CONSOLE_ETHERTYPE).ok) << hex_text(f.body);
}

TEST_F(Loop, ScanBroadcastsAndListsEveryReply) {
  // A destination does not redirect the scan request.
  ASSERT_OK(child_spawn(&client, BRANTEL_BIN, {VETH_CLIENT_IF, "scan", SERVER_MAC_TEXT}));
  ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, "Scanning for brantels\n", WAIT_MS));
  expect_frame(FRAME_BROADCAST, {0x00, 0x00, 0x00, 0x04});

  const uint8_t other[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0b};
  for (const Bytes &reply : {Bytes{3, 2}, Bytes{3, 2}, Bytes{3, 9, 1, 2, 3}})
    ASSERT_OK(
        rawpeer_send(&peer, eth_frame(FRAME_BROADCAST, VETH_PEER_MAC, CONSOLE_ETHERTYPE, reply)));
  ASSERT_OK(rawpeer_send(&peer, eth_frame(VETH_CLIENT_MAC, other, CONSOLE_ETHERTYPE, Bytes{3, 0})));
  ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, "Console: 0 02:00:00:00:00:0b\n", WAIT_MS));
  EXPECT_EQ(client.out,
            "Scanning for brantels\n"
            "Console: 2 02:00:00:00:00:0a\n"
            "Console: 2 02:00:00:00:00:0a\n"
            "Console: 9 02:00:00:00:00:0a\n"
            "Console: 0 02:00:00:00:00:0b\n");

  // Typed input goes nowhere; a lone close byte still hangs up.
  ASSERT_OK(child_write(&client, "typed"));
  child_pump(&client, 200);
  ASSERT_OK(child_write(&client, "\x1d"));
  expect_frame(VETH_PEER_MAC, {0x02, 0x00});
  int code = -1;
  ASSERT_OK(child_wait_exit(&client, WAIT_MS, &code));
  EXPECT_EQ(code, 0);
}

TEST_F(Loop, ScanLinesReachAFileAtOnce) {
  ASSERT_OK(child_spawn(&client, BRANTEL_BIN, {VETH_CLIENT_IF, "scan"}));
  EthFrame request;
  ASSERT_OK(rawpeer_recv(&peer, &request, WAIT_MS, CONSOLE_ETHERTYPE));
  ASSERT_OK(rawpeer_send(
      &peer, eth_frame(VETH_CLIENT_MAC, VETH_PEER_MAC, CONSOLE_ETHERTYPE, Bytes{3, 4})));
  // stdout is a pipe, so only a flush per line lets it through while running.
  ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, "Console: 4 02:00:00:00:00:0a\n", WAIT_MS));
  EXPECT_TRUE(child_running(&client));
}

}  // namespace
