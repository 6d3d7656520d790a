// The test's own station on the link, as assertions over testkit/rawpeer.h:
// a raw packet socket on one end of the veth pair that sends hand-made
// Ethernet frames and sees every frame that arrives with its Ethernet header
// whole.
//
//   TestPeer peer;
//   ASSERT_TRUE(peer_open(&peer, SANDBOX_PEER_IF));
//   ASSERT_TRUE(peer_send(&peer, eth_frame(SANDBOX_CLIENT_MAC, SANDBOX_PEER_MAC,
//                                          CONSOLE_ETHERTYPE,
//                                          console_body(FRAME_CONSOLE_OUTPUT, 0, "hi"))));
//   EthFrame f;
//   ASSERT_TRUE(peer_recv(&peer, &f, 2000, CONSOLE_ETHERTYPE));
#pragma once

#include "testkit/rawpeer.h"
#include "testkit/text.h"
#include "tests/support/assertion.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <string>

using TestPeer = RawPeer;

inline testing::AssertionResult peer_open(TestPeer *p, const std::string &ifname) {
  return as_assertion(rawpeer_open(p, ifname));
}
inline void peer_close(TestPeer *p) { rawpeer_close(p); }
inline testing::AssertionResult peer_send(const TestPeer *p, const EthFrame &f) {
  return as_assertion(rawpeer_send(p, f));
}
inline testing::AssertionResult peer_recv(TestPeer *p, EthFrame *out, int timeout_ms,
                                          int ethertype = -1) {
  return as_assertion(rawpeer_recv(p, out, timeout_ms, ethertype));
}

// A sandbox test with the test peer open on the peer end of the veth pair.
class PeerTest : public SandboxTest {
 protected:
  void SetUp() override;

  TestPeer peer;
};
