// The test's own station on the link: testkit/rawpeer.h's raw packet socket
// on the peer end of the veth pair, which sends hand-made Ethernet frames
// and sees every frame that arrives with its Ethernet header whole.
//
//   class Something : public PeerTest {};
//   TEST_F(Something, Works) {
//     ASSERT_OK(rawpeer_send(&peer, eth_frame(VETH_CLIENT_MAC, VETH_PEER_MAC, CONSOLE_ETHERTYPE,
//                                            console_body(FRAME_CONSOLE_OUTPUT, 0, "hi"))));
//     EthFrame f;
//     ASSERT_OK(rawpeer_recv(&peer, &f, WAIT_MS, CONSOLE_ETHERTYPE));
//   }
#pragma once

#include "testkit/rawpeer.h"
#include "testkit/text.h"
#include "tests/support/assertion.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

// Waits for the next frame of the console EtherType on `peer` and compares
// the first want.size() bytes of its body (short frames arrive padded) with
// `want`; with `dst` or `src`, its addresses too.
testing::AssertionResult next_frame_is(RawPeer *peer, const std::vector<uint8_t> &want,
                                       const uint8_t *dst = nullptr,
                                       const uint8_t *src = nullptr);

// A sandbox test with the raw peer open on the peer end of the veth pair.
class PeerTest : public SandboxTest {
 protected:
  void SetUp() override;

  // Waits for a scan request and answers it for `console` from `from`, as
  // a server offering that console does.
  testing::AssertionResult answer_scan(uint8_t console, const uint8_t from[6] = VETH_PEER_MAC);

  RawPeer peer;
};
