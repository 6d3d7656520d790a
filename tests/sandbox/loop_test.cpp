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

  Child client;
};

// Piped input without a destination: a scan first, and the keys go to the
// one server that offers the console.
TEST_F(Loop, KeystrokeOnPipesGoesToTheOneServerThatScanFinds) {
  ASSERT_OK(child_spawn(&client, BRANTEL_BIN, {VETH_CLIENT_IF, "3", "debug"}));
  ASSERT_TRUE(next_frame_is(&peer, {0x00, 0x03, 0x00, 0x04}, FRAME_BROADCAST, VETH_CLIENT_MAC));
  ASSERT_OK(rawpeer_send(&peer, eth_frame(VETH_CLIENT_MAC, VETH_PEER_MAC, CONSOLE_ETHERTYPE,
                                          {FRAME_SCAN_REPLY, 3})));
  ASSERT_OK(child_wait_for(&client, CHILD_STDERR, BANNER, WAIT_MS));
  ASSERT_OK(child_write(&client, "a"));
  ASSERT_TRUE(next_frame_is(&peer, {0x04, 0x03, 0x00, 0x05, 0x61}, VETH_PEER_MAC, VETH_CLIENT_MAC));
  ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, "sent 5 bytes to 02:00:00:00:00:0a\n", WAIT_MS));
  EXPECT_NE(client.out.find("read 1 bytes from stdin\n"), std::string::npos);
}

TEST_F(Loop, KeystrokeGoesToDestination) {
  start({SERVER_MAC_TEXT});
  ASSERT_OK(child_write(&client, "hello"));
  ASSERT_TRUE(next_frame_is(&peer, {0x04, 0x00, 0x00, 0x09, 'h', 'e', 'l', 'l', 'o'}, VETH_PEER_MAC, VETH_CLIENT_MAC));
  EXPECT_EQ(client.out, "") << "no traces without debug";
}

// What a connection shows of the frames that arrive: our console's output
// byte for byte, nothing of another console, another sender under DESTMAC
// or another destination. The last frame is always shown; then standard
// output holds exactly `shown`.
struct OutputCase {
  const char *what;
  std::vector<std::string> words;
  struct Sent {
    const uint8_t *dst, *src;
    uint8_t console;
    std::string payload;
  };
  std::vector<Sent> frames;
  std::string shown;
};

const uint8_t STRANGER[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x66};
const uint8_t ELSEWHERE[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x77};
const std::string BINARY("line\r\n\0\x1d\xff\x80 end", 14);

void PrintTo(const OutputCase &c, std::ostream *os) { *os << c.what; }

class LoopOutput : public Loop, public testing::WithParamInterface<OutputCase> {};

TEST_P(LoopOutput, ShowsOnlyOurConsolesOutput) {
  const OutputCase &c = GetParam();
  start(c.words);
  for (const OutputCase::Sent &f : c.frames)
    ASSERT_OK(rawpeer_send(&peer, eth_frame(f.dst, f.src, CONSOLE_ETHERTYPE,
                                            console_body(FRAME_CONSOLE_OUTPUT, f.console,
                                                         f.payload))));
  ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, c.frames.back().payload, WAIT_MS));
  EXPECT_EQ(client.out, c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, LoopOutput,
    testing::Values(
        OutputCase{"BinaryOfOurConsoleUnchanged",
                   {"7", SERVER_MAC_TEXT},
                   {{VETH_CLIENT_MAC, VETH_PEER_MAC, 7, BINARY},
                    {VETH_CLIENT_MAC, VETH_PEER_MAC, 8, "not mine"},
                    {VETH_CLIENT_MAC, VETH_PEER_MAC, 7, "next"}},
                   BINARY + "next"},
        OutputCase{"AnotherSenderDroppedUnderDestination",
                   {SERVER_MAC_TEXT},
                   {{VETH_CLIENT_MAC, STRANGER, 0, "forged "},
                    {VETH_CLIENT_MAC, VETH_PEER_MAC, 0, "genuine"}},
                   "genuine"},
        // Debug traces what it shows, and only that.
        OutputCase{"AnotherDestinationNotShown",
                   {"debug", SERVER_MAC_TEXT},
                   {{ELSEWHERE, VETH_PEER_MAC, 0, "theirs "},
                    {VETH_CLIENT_MAC, VETH_PEER_MAC, 0, "ours"}},
                   "Debug mode\nReceived ORVIND\nours"}),
    [](const testing::TestParamInfo<OutputCase> &i) { return std::string(i.param.what); });

TEST_F(Loop, LoneEscapeHangsUpAndExits) {
  start({"12", SERVER_MAC_TEXT});
  // Inside a longer read the close byte is data.
  ASSERT_OK(child_write(&client, "a\x1d"));
  ASSERT_TRUE(next_frame_is(&peer, {0x04, 0x0c, 0x00, 0x06, 'a', 0x1d}, VETH_PEER_MAC, VETH_CLIENT_MAC));
  ASSERT_OK(child_write(&client, "\x1d"));
  ASSERT_TRUE(next_frame_is(&peer, {0x02, 0x0c}, VETH_PEER_MAC, VETH_CLIENT_MAC));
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
  ASSERT_TRUE(next_frame_is(&peer, {0x00, 0x00, 0x00, 0x04}, FRAME_BROADCAST, VETH_CLIENT_MAC));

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
  ASSERT_TRUE(next_frame_is(&peer, {0x02, 0x00}, VETH_PEER_MAC, VETH_CLIENT_MAC));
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
