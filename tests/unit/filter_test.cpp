// The client's socket filter, run by a small interpreter of the classic BPF
// instructions it uses: which frames reach the client.
#include "client/filter.h"
#include "wire/frame.h"

#include <linux/filter.h>
#include <linux/if_packet.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

const uint8_t SERVER[6] = {0x02, 0, 0, 0, 0, 0x0a};
const uint8_t OTHER[6] = {0x02, 0, 0, 0, 0, 0x0b};

// A received frame split as the filter sees it: link is reached through offsets from SKF_LL_OFF,
// body through offsets from 0, and pkttype through an ancillary offset.
struct Packet {
  uint8_t link[14];           // Ethernet header: destination, source, EtherType
  std::vector<uint8_t> body;  // what a datagram packet socket sees at offset 0
  uint32_t pkttype = PACKET_HOST;
};

// Builds a console frame sent by src, with a broadcast destination and EtherType 0x6811.
Packet packet(const uint8_t src[6], std::vector<uint8_t> body,
              uint32_t pkttype = PACKET_HOST) {
  Packet p;
  memset(p.link, 0xff, 6);
  memcpy(p.link + 6, src, 6);
  p.link[12] = 0x68;
  p.link[13] = 0x11;
  p.body = std::move(body);
  p.pkttype = pkttype;
  return p;
}

// Loads `size` bytes big-endian at k as the kernel does for a datagram
// packet socket; false when out of bounds (the program then returns 0).
bool load(const Packet &p, int32_t k, int size, uint32_t *out) {
  const uint8_t *at;
  // Offsets from SKF_LL_OFF address the Ethernet header. Four bytes at SKF_LL_OFF + 6 give off = 6
  // and are the start of the source address; at + 11 they would end at 15, past the 14 bytes.
  if (k >= SKF_LL_OFF && k < SKF_NET_OFF) {
    int32_t off = k - SKF_LL_OFF;
    if (off < 0 || off + size > 14) return false;
    at = p.link + off;
  } else if (k >= 0) {
    // Widened to size_t before adding, so a large k cannot overflow past the check.
    if (static_cast<size_t>(k) + static_cast<size_t>(size) > p.body.size()) return false;
    at = p.body.data() + k;
  } else {
    return false;
  }
  uint32_t v = 0;
  for (int i = 0; i < size; i++) v = v << 8 | at[i];
  *out = v;
  return true;
}

// Runs the program; returns what it returned (0: dropped).
uint32_t run(const std::vector<sock_filter> &prog, const Packet &p) {
  uint32_t a = 0;
  for (size_t pc = 0; pc < prog.size(); pc++) {
    const sock_filter &f = prog[pc];
    // The instruction stores k unsigned; as a signed value the special offsets become negative and
    // load can tell them apart.
    const int32_t k = static_cast<int32_t>(f.k);
    switch (f.code) {
      case BPF_RET | BPF_K:
        return f.k;
      case BPF_LD | BPF_W | BPF_ABS:
        // The packet type is no part of the frame bytes. It has to be caught before load, which
        // refuses this offset because it lies above SKF_NET_OFF and below 0.
        if (k == SKF_AD_OFF + SKF_AD_PKTTYPE) {
          a = p.pkttype;
          break;
        }
        if (!load(p, k, 4, &a)) return 0;
        break;
      case BPF_LD | BPF_H | BPF_ABS:
        if (!load(p, k, 2, &a)) return 0;
        break;
      case BPF_LD | BPF_B | BPF_ABS:
        if (!load(p, k, 1, &a)) return 0;
        break;
      case BPF_JMP | BPF_JEQ | BPF_K:
        // Jump distances count from the next instruction, and the loop's own pc++ supplies that
        // step: a distance of 0 goes to the following instruction.
        pc += a == f.k ? f.jt : f.jf;
        break;
      default:
        // An unknown instruction fails the test, because the returned 0 alone would look like an
        // ordinary dropped frame.
        ADD_FAILURE() << "instruction not understood: " << f.code;
        return 0;
    }
  }
  ADD_FAILURE() << "ran off the end of the program";
  return 0;
}

// The length field is 5: four header bytes and one of payload.
std::vector<uint8_t> body(uint8_t type, uint8_t console) {
  return {type, console, 0x00, 0x05, 'x'};
}

bool passes(const FilterRule &rule, const Packet &p) { return run(filter_build(rule), p) != 0; }

TEST(Filter, PassesOnlyWhatTheClientUses) {
  struct Case {
    const char *what;
    // In order: console, scan, debug, station. The station restricts output but not scan replies,
    // and debug lets through even an empty frame or another station's output for another console.
    FilterRule rule;
    Packet p;
    bool pass;
  } cases[] = {
      {"our output", {3, false, false, nullptr}, packet(SERVER, body(1, 3)), true},
      {"our output, second type", {3, false, false, nullptr}, packet(SERVER, body(5, 3)), true},
      {"another console", {3, false, false, nullptr}, packet(SERVER, body(1, 4)), false},
      {"input frame", {3, false, false, nullptr}, packet(SERVER, body(4, 3)), false},
      {"scan reply, not scanning", {3, false, false, nullptr}, packet(SERVER, body(3, 3)), false},
      {"scan reply, scanning", {3, true, false, nullptr}, packet(SERVER, {3, 9}), true},
      {"output while scanning", {3, true, false, nullptr}, packet(SERVER, body(1, 3)), true},
      {"other output while scanning", {3, true, false, nullptr}, packet(SERVER, body(1, 2)),
       false},
      {"from the station", {3, false, false, SERVER}, packet(SERVER, body(1, 3)), true},
      {"from another station", {3, false, false, SERVER}, packet(OTHER, body(1, 3)), false},
      {"scan reply from another station", {3, true, false, SERVER}, packet(OTHER, {3, 1}),
       true},
      {"promiscuous", {3, false, false, nullptr},
       packet(SERVER, body(1, 3), PACKET_OTHERHOST), false},
      {"one byte", {3, false, false, nullptr}, packet(SERVER, {1}), false},
      {"empty", {3, true, false, nullptr}, packet(SERVER, {}), false},
      {"debug: another console", {3, false, true, SERVER}, packet(OTHER, body(1, 4)), true},
      {"debug: empty", {3, false, true, nullptr}, packet(SERVER, {}), true},
  };
  for (const Case &c : cases) EXPECT_EQ(passes(c.rule, c.p), c.pass) << c.what;
}

// Console 259 is carried as its low byte.
TEST(Filter, ConsoleIsComparedAsItsByte) {
  // 259 is 0x103, so the byte to compare is 3.
  EXPECT_TRUE(passes({259, false, false, nullptr}, packet(SERVER, body(1, 3))));
}

// A DESTMAC that is a group address names nobody in particular: any
// station's output passes, as without one; a station's address lets only
// that station's through.
TEST(Filter, GroupDestinationTakesAnyStation) {
  ClientConfig cfg;
  config_init(&cfg);
  const uint8_t group[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  EXPECT_TRUE(passes(filter_rule(&cfg, group), packet(OTHER, body(1, 0))));
  EXPECT_TRUE(passes(filter_rule(&cfg, nullptr), packet(OTHER, body(1, 0))));
  EXPECT_FALSE(passes(filter_rule(&cfg, SERVER), packet(OTHER, body(1, 0))));
}

}  // namespace
