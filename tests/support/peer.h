// The test's own station on the link: a raw packet socket on one end of the
// veth pair that sends hand-made Ethernet frames and sees every frame that
// arrives with its Ethernet header whole.
//
//   TestPeer peer;
//   ASSERT_TRUE(peer_open(&peer, SANDBOX_PEER_IF));
//   ASSERT_TRUE(peer_send(&peer, eth_frame(SANDBOX_CLIENT_MAC, SANDBOX_PEER_MAC,
//                                          CONSOLE_ETHERTYPE,
//                                          console_body(FRAME_CONSOLE_OUTPUT, 0, "hi"))));
//   EthFrame f;
//   ASSERT_TRUE(peer_recv(&peer, &f, 2000, CONSOLE_ETHERTYPE));
#pragma once

#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

struct EthFrame {
  uint8_t dst[6] = {};
  uint8_t src[6] = {};
  uint16_t ethertype = 0;     // host order
  std::vector<uint8_t> body;  // everything after the EtherType, padding included
};

struct TestPeer {
  int fd = -1;
  int ifindex = 0;
  std::string ifname;

  TestPeer() = default;
  TestPeer(const TestPeer &) = delete;
  TestPeer &operator=(const TestPeer &) = delete;
  ~TestPeer();  // closes the socket
};

// Opens an AF_PACKET/SOCK_RAW socket that sees all EtherTypes on ifname
// only (it receives nothing before it is bound to that interface).
testing::AssertionResult peer_open(TestPeer *p, const std::string &ifname);
void peer_close(TestPeer *p);

// Sends one frame as given: destination, source, EtherType, body. The body
// is not padded to the Ethernet minimum.
testing::AssertionResult peer_send(const TestPeer *p, const EthFrame &f);

// Waits up to timeout_ms for the next frame that arrives on the interface
// (frames this socket's interface sends are skipped), of the given EtherType
// unless ethertype is negative; frames of other types are consumed and
// dropped. Fails when none came in time.
testing::AssertionResult peer_recv(TestPeer *p, EthFrame *out, int timeout_ms, int ethertype = -1);

// Frame and body builders.
EthFrame eth_frame(const uint8_t dst[6], const uint8_t src[6], uint16_t ethertype,
                   const std::vector<uint8_t> &body);
// A body with the 4-byte console header (type, console, big-endian length
// counting the header) followed by payload.
std::vector<uint8_t> console_body(uint8_t type, uint8_t console, const std::string &payload);

// "aa:bb:cc:dd:ee:ff"
std::string mac_text(const uint8_t mac[6]);
// Bytes as space-separated hexadecimal pairs, for messages.
std::string hex_text(const std::vector<uint8_t> &bytes);

// A sandbox test with the test peer open on the peer end of the veth pair.
class PeerTest : public SandboxTest {
 protected:
  void SetUp() override;

  TestPeer peer;
};
