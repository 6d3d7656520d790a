/*
 * Gives a test its own station on the link: setup opens the raw socket, and both helpers then read
 * from that one socket, so a frame taken by one call is gone for the next.
 */
#include "tests/support/peer.h"

#include "plumbing/clock.h"
#include "wire/frame.h"

#include <algorithm>

void PeerTest::SetUp() {
  SandboxTest::SetUp();
  // A skip or fatal failure in the base setup only returns from that function, so it has to be
  // checked here before the socket is opened.
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_OK(rawpeer_open(&peer, VETH_PEER_IF));
}

testing::AssertionResult PeerTest::answer_scan(uint8_t console, const uint8_t from[6]) {
  const long long until = clock_now_ms() + WAIT_MS;
  while (clock_now_ms() < until) {
    EthFrame f;
    testing::AssertionResult r = as_assertion(rawpeer_recv(&peer, &f, WAIT_MS, CONSOLE_ETHERTYPE));
    if (!r) return r;
    // Frames of other types are dropped; the empty check must come first because body[0] is read.
    if (f.body.empty() || f.body[0] != FRAME_SCAN_REQUEST) continue;
    return as_assertion(
        rawpeer_send(&peer, eth_frame(VETH_CLIENT_MAC, from, CONSOLE_ETHERTYPE,
                                      {FRAME_SCAN_REPLY, console})));
  }
  return testing::AssertionFailure() << "no scan request";
}

testing::AssertionResult next_frame_is(RawPeer *peer, const std::vector<uint8_t> &want,
                                       const uint8_t *dst, const uint8_t *src) {
  EthFrame f;
  testing::AssertionResult r = as_assertion(rawpeer_recv(peer, &f, WAIT_MS, CONSOLE_ETHERTYPE));
  if (!r) return r << " (waiting for " << hex_text(want) << ")";
  // Clamped so a short body is not read past its end: 2 bytes against a 4-byte want give a 2-byte
  // head, which compares unequal.
  const std::vector<uint8_t> head(f.body.begin(),
                                  f.body.begin() + static_cast<long>(std::min(want.size(), f.body.size())));
  if (head != want)
    return testing::AssertionFailure() << "got " << hex_text(f.body) << ", wanted " << hex_text(want);
  if (dst != nullptr && mac_text(f.dst) != mac_text(dst))
    return testing::AssertionFailure() << hex_text(want) << " went to " << mac_text(f.dst)
                                       << ", not " << mac_text(dst);
  if (src != nullptr && mac_text(f.src) != mac_text(src))
    return testing::AssertionFailure() << hex_text(want) << " came from " << mac_text(f.src)
                                       << ", not " << mac_text(src);
  return testing::AssertionSuccess();
}
