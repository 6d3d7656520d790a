// brantel under a flood of malformed and foreign frames: every type byte,
// lengths from 0 to 65535, truncated and padded bodies, frames longer than
// the 1500-byte receive buffer on a link with a 9000-byte MTU, other
// EtherTypes, other consoles and other senders, interleaved with good
// console output. It must keep running and write exactly the good frames'
// payloads, in order.
#include "tests/support/peer.h"
#include "tests/support/proc.h"
#include "tests/support/sandbox.h"
#include "wire/frame.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr uint8_t CONSOLE = 5;
constexpr size_t LINK_MTU = 9000;
// A batch stays well inside the socket's receive buffer, so the kernel has
// no reason to drop any of it while brantel catches up.
constexpr size_t BATCH_BYTES = 48 * 1024;
constexpr size_t BATCH_FRAMES = 48;

const uint8_t STRANGER[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x66};
const uint8_t GROUP_SOURCE[6] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x0a};

using Bytes = std::vector<uint8_t>;

struct Case {
  EthFrame frame;
  std::string written;  // what brantel is to write for it (usually nothing)
};

Bytes body_of(uint8_t type, uint8_t console, size_t length_field, size_t size, uint8_t fill) {
  Bytes b(size, fill);
  const uint8_t header[4] = {type, console, static_cast<uint8_t>(length_field >> 8),
                             static_cast<uint8_t>(length_field & 0xff)};
  for (size_t i = 0; i < size && i < 4; i++) b[i] = header[i];
  for (size_t i = 4; i < size; i++) b[i] = static_cast<uint8_t>(fill + i);
  return b;
}

// What the client makes of one frame: console output of its console from its
// server, whose length covers the header and no more than the bytes that fit
// the receive buffer.
std::string written_for(const EthFrame &f) {
  const Bytes &b = f.body;
  if (f.ethertype != CONSOLE_ETHERTYPE || b.size() < FRAME_HEADER_SIZE) return "";
  if (b[0] != FRAME_CONSOLE_OUTPUT && b[0] != FRAME_CONSOLE_OUTPUT_2) return "";
  if (b[1] != CONSOLE || memcmp(f.src, VETH_PEER_MAC, 6) != 0) return "";
  const size_t received = std::min<size_t>(b.size(), FRAME_MAX);
  const size_t length = static_cast<size_t>(b[2]) << 8 | b[3];
  if (length < FRAME_HEADER_SIZE || length > received) return "";
  return std::string(b.begin() + FRAME_HEADER_SIZE, b.begin() + static_cast<long>(length));
}

Case make(const uint8_t src[6], uint16_t ethertype, const Bytes &body) {
  Case c{eth_frame(VETH_CLIENT_MAC, src, ethertype, body), ""};
  c.written = written_for(c.frame);
  return c;
}

std::vector<Case> hostile_table() {
  std::vector<Case> t;
  // Every type byte, well formed, for our console and for another one.
  for (int type = 0; type < 256; type++) {
    const uint8_t ty = static_cast<uint8_t>(type);
    t.push_back(make(VETH_PEER_MAC, CONSOLE_ETHERTYPE, body_of(ty, CONSOLE, 9, 9, 'a')));
    t.push_back(make(VETH_PEER_MAC, CONSOLE_ETHERTYPE, body_of(ty, CONSOLE + 1, 9, 9, 'b')));
  }
  // Length fields from 0 to 65535 against bodies of many sizes: too short for
  // the header, shorter than the length (truncated), exactly it, longer
  // (padded), and longer than the receive buffer.
  const size_t lengths[] = {0, 1, 2, 3, 4, 5, 45, 46, 50, 1023, 1499, 1500, 1501, 1504,
                            2048, 4096, 8999, 9000, 32767, 32768, 65534, 65535};
  const size_t sizes[] = {0, 1, 2, 3, 4, 5, 46, 60, 1499, 1500, 1501, 1514, 4000, LINK_MTU};
  for (size_t length : lengths)
    for (size_t size : sizes)
      for (uint8_t type : {FRAME_CONSOLE_OUTPUT, FRAME_CONSOLE_OUTPUT_2})
        t.push_back(
            make(VETH_PEER_MAC, CONSOLE_ETHERTYPE,
                 body_of(type, CONSOLE, length, size, static_cast<uint8_t>(length + size))));
  // Other EtherTypes carrying what would be good output.
  for (int ethertype : {0x0800, 0x0806, 0x86dd, 0x6810, 0x6812, 0x1168, 0x88b5, 0xffff})
    t.push_back(make(VETH_PEER_MAC, static_cast<uint16_t>(ethertype),
                     body_of(FRAME_CONSOLE_OUTPUT, CONSOLE, 9, 9, 'e')));
  // Other consoles, among them the ones whose low byte would match.
  for (int console : {0, 4, 6, 99, 255})
    t.push_back(make(VETH_PEER_MAC, CONSOLE_ETHERTYPE,
                     body_of(FRAME_CONSOLE_OUTPUT, static_cast<uint8_t>(console), 9, 9, 'c')));
  // Other senders, with a destination given on the command line.
  for (const uint8_t *src : {STRANGER, GROUP_SOURCE, VETH_CLIENT_MAC})
    for (uint8_t type : {FRAME_CONSOLE_OUTPUT, FRAME_CONSOLE_OUTPUT_2})
      t.push_back(make(src, CONSOLE_ETHERTYPE, body_of(type, CONSOLE, 9, 9, 's')));
  return t;
}

class Hostile : public SandboxTest {
 protected:
  Hostile() { veth.mtu = static_cast<int>(LINK_MTU); }
};

TEST_F(Hostile, FloodLeavesOnlyTheGoodOutput) {
  RawPeer peer;
  ASSERT_OK(rawpeer_open(&peer, VETH_PEER_IF));
  Child client;
  ASSERT_OK(child_spawn(&client, BRANTEL_BIN,
                        {VETH_CLIENT_IF, std::to_string(CONSOLE), mac_text(VETH_PEER_MAC)}));
  ASSERT_OK(child_wait_for(&client, CHILD_STDERR, BANNER, WAIT_MS));

  const std::vector<Case> table = hostile_table();
  std::string expected;
  size_t good = 0, written_by_table = 0, batch = 0;
  size_t at = 0;
  while (at < table.size()) {
    size_t bytes = 0, frames = 0;
    for (; at < table.size() && frames < BATCH_FRAMES && bytes < BATCH_BYTES; at++, frames++) {
      const Case &c = table[at];
      ASSERT_OK(rawpeer_send(&peer, c.frame));
      bytes += c.frame.body.size() + 64;
      expected += c.written;
      written_by_table += !c.written.empty();
    }
    // A good frame closes every batch; its payload appearing means brantel
    // has been through the whole batch. All 256 byte values travel in it.
    std::string payload = "<good " + std::to_string(++batch) + ">";
    for (int v = 0; v < 256; v++) payload += static_cast<char>(v);
    payload += "</good " + std::to_string(batch) + ">";
    const uint8_t type = batch % 2 ? FRAME_CONSOLE_OUTPUT : FRAME_CONSOLE_OUTPUT_2;
    ASSERT_OK(rawpeer_send(&peer, eth_frame(VETH_CLIENT_MAC, VETH_PEER_MAC, CONSOLE_ETHERTYPE,
                                            console_body(type, CONSOLE, payload))));
    expected += payload;
    good++;
    ASSERT_OK(
        child_wait_for(&client, CHILD_STDOUT, "</good " + std::to_string(batch) + ">", WAIT_MS))
        << "after frame " << at << " of " << table.size();
    ASSERT_TRUE(child_running(&client)) << child_describe(&client);
  }

  std::cout << "[ hostile  ] " << table.size() << " table frames (" << written_by_table
            << " of them well formed), " << good << " good frames in " << batch << " batches\n";
  ASSERT_EQ(client.out.size(), expected.size());
  size_t first_difference = 0;
  while (first_difference < expected.size() && client.out[first_difference] == expected[first_difference])
    first_difference++;
  EXPECT_EQ(first_difference, expected.size()) << "output differs from the good payloads there";

  // Still alive and well: it ends normally at the end of its input.
  child_close_stdin(&client);
  int code = -1;
  ASSERT_OK(child_wait_exit(&client, WAIT_MS, &code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(client.err, "Use CTRL-] to close connection.\nread() EOF\n");
}

}  // namespace
