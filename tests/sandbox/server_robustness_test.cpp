// brantel-server against frames no client should send, stations that
// vanish, and a program that never reads its input.
#include "tests/support/bad_frames.h"
#include "tests/support/server_fixture.h"

#include <cstring>

namespace {

const uint8_t STRANGER[6] = {0x02, 0, 0, 0, 0, 0x77};
const uint8_t BROADCAST[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

using ServerRobustness = ServerSandbox;

EthFrame to_server(const std::vector<uint8_t> &body, uint16_t ethertype = 0x6811,
                   const uint8_t *dst = VETH_PEER_MAC) {
  return eth_frame(dst, STRANGER, ethertype, body);
}

// The server's line to a station that sent keys to it for a console it
// does not offer (server/core/notice_rules.h): console output, but no console's.
bool is_notice(const std::vector<uint8_t> &body) {
  const std::string head = "\r\n[brantel-server: no console ";
  return body.size() >= 4 + head.size() &&
         std::string(body.begin() + 4, body.begin() + 4 + static_cast<long>(head.size())) == head;
}

// Sends a scan request and expects the replies of consoles 0 and 1; output
// is allowed only as the server's notice.
testing::AssertionResult still_answers(RawPeer *peer) {
  testing::AssertionResult r =
      as_assertion(rawpeer_send(peer, to_server({0x00, 0x00, 0x00, 0x04})));
  if (!r) return r;
  std::vector<std::string> replies;
  while (replies.size() < 2) {
    EthFrame f;
    if (!rawpeer_recv(peer, &f, WAIT_MS, 0x6811).ok)
      return testing::AssertionFailure() << "no scan reply";
    if (f.body.size() >= 2 && f.body[0] == 3) {
      if (mac_text(f.dst) != mac_text(STRANGER))
        return testing::AssertionFailure() << "reply to " << mac_text(f.dst);
      replies.push_back(hex_text(f.body));
    } else if (f.body.size() >= 1 && f.body[0] == 1 && !is_notice(f.body)) {
      return testing::AssertionFailure() << "console output to a station never attached: "
                                         << hex_text(f.body);
    }
  }
  if (replies != std::vector<std::string>{"03 00 00 04", "03 01 00 04"})
    return testing::AssertionFailure() << replies[0] << " / " << replies[1];
  return testing::AssertionSuccess();
}

// None of these frames may attach a station, reach a console or stop the
// server; both consoles print all the time, so any attach would show.
TEST_F(ServerRobustness, MalformedAndForeignFramesAreIgnored) {
  ASSERT_TRUE(start_server({{0, "while :; do echo tick; sleep 0.05; done"},
                            {1, "while :; do echo tock; sleep 0.05; done"}}));
  RawPeer peer;
  ASSERT_OK(rawpeer_open(&peer, VETH_CLIENT_IF));

  for (const BadFrame &f : bad_frames())
    ASSERT_OK(rawpeer_send(&peer, to_server(f.body, f.ethertype))) << f.what;
  // What only a real link carries: a broadcast destination.
  ASSERT_OK(rawpeer_send(&peer, to_server({0x04, 0x00, 0x00, 0x02}, 0x6811, BROADCAST)));
  EXPECT_TRUE(still_answers(&peer));
  EXPECT_TRUE(child_running(&server));
  EXPECT_EQ(text_count(server.err, "attached"), 0) << server.err;
}

// Console 1's program never reads: its terminal fills up, and console 0
// must still answer.
TEST_F(ServerRobustness, BlockedTerminalDoesNotStallTheServer) {
  ASSERT_TRUE(start_server({{0, "PS1='$ ' exec /bin/sh -i"}, {1, "exec sleep 100000"}}));
  RawPeer peer;
  ASSERT_OK(rawpeer_open(&peer, VETH_CLIENT_IF));
  const std::string lots(1496, 'q');
  for (int i = 0; i < 200; i++) ASSERT_OK(rawpeer_send(&peer, to_server(console_body(4, 1, lots))));
  // The flood may overrun the server's socket buffer, which drops frames
  // of its own accord: the command is sent again until it is answered.
  OutputSeen seen;
  bool answered = false;
  for (int attempt = 1; attempt <= 5 && !answered; attempt++) {
    ASSERT_OK(rawpeer_send(&peer, to_server(console_body(4, 0, "echo alive-$((5*5))\r"))));
    answered = collect_output(&peer, &seen, 1000, [](const OutputSeen &s) {
      return s.text[0].find("alive-25") != std::string::npos;
    });
  }
  EXPECT_TRUE(answered) << "console 0 saw ..." << tail(seen.text[0]);
  // The terminal echoes what it could take; the kernel may get to that
  // after console 0 has answered.
  EXPECT_TRUE(collect_output(&peer, &seen, WAIT_MS,
                             [](const OutputSeen &s) { return !s.text[1].empty(); }));
  EXPECT_TRUE(child_running(&server));
}

}  // namespace
