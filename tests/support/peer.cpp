#include "tests/support/peer.h"

#include "plumbing/clock.h"
#include "wire/frame.h"

void PeerTest::SetUp() {
  SandboxTest::SetUp();
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_OK(rawpeer_open(&peer, VETH_PEER_IF));
}

testing::AssertionResult PeerTest::answer_scan(uint8_t console, const uint8_t from[6]) {
  const long long until = clock_now_ms() + WAIT_MS;
  while (clock_now_ms() < until) {
    EthFrame f;
    testing::AssertionResult r = as_assertion(rawpeer_recv(&peer, &f, WAIT_MS, CONSOLE_ETHERTYPE));
    if (!r) return r;
    if (f.body.empty() || f.body[0] != FRAME_SCAN_REQUEST) continue;
    return as_assertion(
        rawpeer_send(&peer, eth_frame(VETH_CLIENT_MAC, from, CONSOLE_ETHERTYPE,
                                      {FRAME_SCAN_REPLY, console})));
  }
  return testing::AssertionFailure() << "no scan request";
}
