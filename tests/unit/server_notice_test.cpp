// Notices: which frame earns which notice and to whom, their words, and the
// limits that keep a storm of forged stations from earning many.
#include "server/core/notice_rules.h"
#include "tests/support/received.h"
#include "wire/frame.h"

#include <gtest/gtest.h>
#include <linux/if_packet.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

const uint8_t OWNER[6] = {0x02, 0, 0, 0, 0, 0x0a};
const uint8_t OTHER[6] = {0x02, 0, 0, 0, 0, 0x0b};
const uint8_t OWN[6] = {0x02, 0, 0, 0, 0, 0xee};
// The lowest bit of the first byte marks a group address. It is set in 0xff and in 0x33 and clear
// in the 0x02 of the three stations above, so these two can appear as a source only in a malformed
// or forged frame.
const uint8_t BROADCAST[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
const uint8_t MULTICAST[6] = {0x33, 0x33, 0, 0, 0, 1};
constexpr long long T0 = 1000000;

// The fourth byte is the length of the whole body, its four header bytes included: the default
// payload "x" gives 5, an empty one 4. It is a single byte, so a payload over 251 bytes would wrap
// it.
std::vector<uint8_t> body(uint8_t type, uint8_t console, const std::string &payload = "x") {
  std::vector<uint8_t> b = {type, console, 0, 0};
  b.insert(b.end(), payload.begin(), payload.end());
  b[3] = static_cast<uint8_t>(b.size());
  return b;
}

// Consoles 0 and 1 (programs) and 5 (a serial device, not open), console 0
// owned by OWNER since T0 and last heard 12 s later; idle time 600 s.
struct Notices : ::testing::Test {
  ServerState state;
  void SetUp() override {
    ServerConfig cfg;
    cfg.verbose = 0;
    cfg.idle_s = 600;
    cfg.ifname = "x";
    cfg.consoles = {{0, "sh", false}, {1, "sh", false}, {5, "", false}};
    // state.consoles is indexed by place in this list, not by console number: index 2 is console
    // 5.
    cfg.consoles[2].kind = SERVER_CONSOLE_SERIAL;
    cfg.consoles[2].device = "/dev/ttyUSB0";
    server_state_init(&state, &cfg);
    memcpy(state.own_mac, OWN, 6);
    state.have_own_mac = 1;
    ServerConsole &c = state.consoles[0];
    c.attached = 1;
    memcpy(c.station, OWNER, 6);
    c.attached_ms = T0;
    // With the default now of T0 + 24000 this makes the owner 12 s idle, well within the 600 s.
    c.heard_ms = T0 + 12000;
  }
  // Takes one frame through dispatch, the notice decision and the attachments, in that order. The
  // state is changed by the call, so a later call in the same test sees the owners this one left.
  Notice decide(const std::vector<uint8_t> &b, const uint8_t *from, uint8_t pkttype,
                long long now = T0 + 24000) {
    const ServerReceived rx = received_frame(b, from, now, CONSOLE_ETHERTYPE, pkttype);
    ServerActions actions;
    server_dispatch(&state, &rx, &actions);
    Notice n;
    notice_for_frame(&state, &rx, &actions, &n);
    // Applied after the notice is decided, so notice_for_frame sees the owners as they were before
    // this frame. Without this step a console attached by the frame would have no owner for later
    // device notices to go to.
    for (int k = 0; k < actions.count; k++) server_apply_attachment(&state, &actions.list[k]);
    return n;
  }
};

// In rows that want NOTICE_NONE the number is not compared; it just repeats the console the frame
// names.
struct DecideCase {
  const char *what;
  std::vector<uint8_t> body;
  const uint8_t *from;
  uint8_t pkttype;
  NoticeKind want;
  int number;
};

TEST_F(Notices, WhichFrameEarnsWhichNotice) {
  // Type 4 is keys, 6 a window size and 2 a hang-up. An owned console answers keys sent to us or
  // broadcast, but a console not offered is answered only for keys sent to this host. Window sizes
  // are written out by hand because their last two bytes are rows and columns, not a length.
  const DecideCase cases[] = {
      {"keys for an owned console", body(4, 0), OTHER, PACKET_HOST, NOTICE_IN_USE, 0},
      {"keys for an owned console, broadcast", body(4, 0), OTHER, PACKET_BROADCAST,
       NOTICE_IN_USE, 0},
      {"window size for an owned console", {6, 0, 24, 80}, OTHER, PACKET_HOST, NOTICE_IN_USE, 0},
      {"hang-up for an owned console", body(2, 0, ""), OTHER, PACKET_HOST, NOTICE_NONE, 0},
      {"the owner's own keys", body(4, 0), OWNER, PACKET_HOST, NOTICE_NONE, 0},
      {"keys for a free console", body(4, 1), OTHER, PACKET_HOST, NOTICE_NONE, 1},
      {"keys for a console not offered, to us", body(4, 9), OTHER, PACKET_HOST,
       NOTICE_NO_CONSOLE, 9},
      {"keys for a console not offered, broadcast", body(4, 9), OTHER, PACKET_BROADCAST,
       NOTICE_NONE, 9},
      {"keys for a console not offered, multicast", body(4, 9), OTHER, PACKET_MULTICAST,
       NOTICE_NONE, 9},
      {"keys for another host", body(4, 9), OTHER, PACKET_OTHERHOST, NOTICE_NONE, 9},
      {"window size for a console not offered", {6, 9, 24, 80}, OTHER, PACKET_HOST,
       NOTICE_NONE, 9},
      {"keys with a length past the frame", {4, 9, 0, 99, 'x'}, OTHER, PACKET_HOST,
       NOTICE_NONE, 9},
      {"keys from a broadcast source", body(4, 0), BROADCAST, PACKET_HOST, NOTICE_NONE, 0},
      {"keys from a multicast source, no console", body(4, 9), MULTICAST, PACKET_HOST,
       NOTICE_NONE, 9},
      {"keys from our own address", body(4, 0), OWN, PACKET_HOST, NOTICE_NONE, 0},
      {"keys from our own address, no console", body(4, 9), OWN, PACKET_HOST, NOTICE_NONE, 9},
      {"window size attaching a serial console whose device is absent", {6, 5, 24, 80}, OTHER,
       PACKET_BROADCAST, NOTICE_DEVICE_ABSENT, 5},
  };
  for (const DecideCase &c : cases) {
    // A case may attach a station, as the keys for free console 1 do, so each starts from a fresh
    // state.
    SetUp();
    const Notice n = decide(c.body, c.from, c.pkttype);
    EXPECT_EQ(n.kind, c.want) << c.what;
    if (n.kind == NOTICE_NONE) continue;
    EXPECT_EQ(n.number, c.number) << c.what;
    EXPECT_EQ(memcmp(n.station, c.from, 6), 0) << c.what;
  }
  // The refused station is only told: the owner keeps the console.
  SetUp();
  decide(body(4, 0), OTHER, PACKET_HOST);
  EXPECT_EQ(memcmp(state.consoles[0].station, OWNER, 6), 0);
  // Refused keys do not count as hearing from the owner, or a stranger's typing would keep an idle
  // owner attached.
  EXPECT_EQ(state.consoles[0].heard_ms, T0 + 12000);
}

TEST_F(Notices, AllowListedOutStationsAreToldNothing) {
  // Only OWNER's address is on the list.
  state.allowed = {ServerMac{{0x02, 0, 0, 0, 0, 0x0a}}};
  EXPECT_EQ(decide(body(4, 0), OTHER, PACKET_HOST).kind, NOTICE_NONE);
  EXPECT_EQ(decide(body(4, 9), OTHER, PACKET_HOST).kind, NOTICE_NONE);
  // The same frame from a listed station does earn the notice, so the silence above comes from the
  // list.
  EXPECT_EQ(decide(body(4, 9), OWNER, PACKET_HOST).kind, NOTICE_NO_CONSOLE);
}

TEST_F(Notices, DeviceNoticesGoToTheSerialConsolesOwnerOnly) {
  Notice n;
  // The 2 is the index of console 5 in state.consoles.
  notice_for_device(&state, 2, NOTICE_DEVICE_BACK, &n);
  EXPECT_EQ(n.kind, NOTICE_NONE);  // nobody attached
  // These keys do two things: they earn the notice and make OTHER the owner, which the next call
  // depends on.
  EXPECT_EQ(decide(body(4, 5), OTHER, PACKET_HOST).kind, NOTICE_DEVICE_ABSENT);
  notice_for_device(&state, 2, NOTICE_DEVICE_BACK, &n);
  EXPECT_EQ(n.kind, NOTICE_DEVICE_BACK);
  EXPECT_EQ(memcmp(n.station, OTHER, 6), 0);
  notice_for_device(&state, 0, NOTICE_DEVICE_BACK, &n);  // not serial
  EXPECT_EQ(n.kind, NOTICE_NONE);
}

TEST_F(Notices, Words) {
  struct tm since {};
  since.tm_hour = 20;
  since.tm_min = 1;
  since.tm_sec = 33;
  const long long now = T0 + 24000;
  // console is the index in state.consoles, or -1 when there is none, and number is what gets
  // printed. The station is the one being told; the owner's address in the in-use text comes from
  // the state.
  auto text = [&](NoticeKind kind, int console, int number) {
    Notice n{kind, console, number, {0x02, 0, 0, 0, 0, 0x0b}};
    return notice_text(&state, &n, now, &since);
  };
  // Idle time is now less heard_ms: 24000 - 12000 = 12 s.
  EXPECT_EQ(text(NOTICE_IN_USE, 0, 0),
            "\r\n[brantel-server: console 0 is in use by 02:00:00:00:00:0a since 20:01:33 "
            "(idle 12 s); it frees when they leave or after 600 s idle]\r\n");
  // Two neighbours stay "0, 1"; the longer list below shows three in a row becoming "0-2".
  EXPECT_EQ(text(NOTICE_NO_CONSOLE, -1, 9),
            "\r\n[brantel-server: no console 9 here; this server offers 0, 1, 5]\r\n");
  EXPECT_EQ(text(NOTICE_DEVICE_ABSENT, 2, 5),
            "\r\n[brantel-server: console 5: /dev/ttyUSB0 is absent; waiting for it]\r\n");
  EXPECT_EQ(text(NOTICE_DEVICE_BACK, 2, 5),
            "\r\n[brantel-server: console 5: /dev/ttyUSB0 is back]\r\n");
  // A recorded fault changes the words from absent to unusable, with its text in brackets.
  state.consoles[2].serial.fault = Repeated{"busy", 1};
  EXPECT_EQ(text(NOTICE_DEVICE_ABSENT, 2, 5),
            "\r\n[brantel-server: console 5: /dev/ttyUSB0 cannot be used now (busy); trying "
            "every second]\r\n");
  // No idle time: only leaving frees it. A day-old owner gets the date.
  state.idle_ms = 0;
  EXPECT_NE(text(NOTICE_IN_USE, 0, 0).find("; it frees when they leave]"), std::string::npos);
  // 25 hours before now falls below zero, which is fine here as the difference is what matters.
  state.consoles[0].attached_ms = now - 25 * 3600 * 1000LL;
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 are December 2026.
  since.tm_year = 126;
  since.tm_mon = 11;
  since.tm_mday = 14;
  EXPECT_NE(text(NOTICE_IN_USE, 0, 0).find("since 2026-12-14 20:01:33 "), std::string::npos);

  // Runs of numbers become ranges; all 256 fit in a frame, and so does a
  // device name of any length, its control bytes made harmless.
  ServerConfig cfg;
  cfg.verbose = 0;
  cfg.idle_s = 0;
  for (int i = 0; i < 256; i++)
    if (i != 3 && i != 200) cfg.consoles.push_back({i, "sh", false});
  // Number 3 was left out, so index 10 holds console 11.
  cfg.consoles[10].kind = SERVER_CONSOLE_SERIAL;
  cfg.consoles[10].device = "/dev/\x1b[2J" + std::string(3000, 'd');
  server_state_init(&state, &cfg);
  EXPECT_EQ(text(NOTICE_NO_CONSOLE, -1, 3),
            "\r\n[brantel-server: no console 3 here; this server offers 0-2, 4-199, "
            "201-255]\r\n");
  const std::string absent = text(NOTICE_DEVICE_ABSENT, 10, 11);
  // The name is cut so that the text fills the frame exactly, and the closing bracket and line end
  // survive the cut.
  EXPECT_EQ(absent.size(), FRAME_MAX_PAYLOAD);
  EXPECT_EQ(absent.find('\x1b'), std::string::npos);
  EXPECT_EQ(absent.substr(absent.size() - 6), "...]\r\n");
}

// The console index stays 0 in every notice made here, so consoles differ by number alone.
Notice notice(NoticeKind kind, int number, const uint8_t station[6]) {
  Notice n{kind, 0, number, {}};
  memcpy(n.station, station, 6);
  return n;
}

TEST(NoticeLimits, OnePerStationConsoleAndKindEveryFiveSeconds) {
  ServerNotices ns;
  notice_init(&ns, 0);
  const Notice in_use = notice(NOTICE_IN_USE, 0, OTHER);
  EXPECT_TRUE(notice_allow(&ns, &in_use, T0));
  EXPECT_FALSE(notice_allow(&ns, &in_use, T0 + 1));
  // The refusal at T0 + 1 does not restart the wait: five seconds run from the last notice
  // granted.
  EXPECT_FALSE(notice_allow(&ns, &in_use, T0 + 4999));
  EXPECT_TRUE(notice_allow(&ns, &in_use, T0 + 5000));
  // Another console, another kind, another station: each counts apart.
  Notice other = notice(NOTICE_IN_USE, 1, OTHER);
  EXPECT_TRUE(notice_allow(&ns, &other, T0 + 5000));
  other = notice(NOTICE_NO_CONSOLE, 0, OTHER);
  EXPECT_TRUE(notice_allow(&ns, &other, T0 + 5000));
  other = notice(NOTICE_IN_USE, 0, OWNER);
  EXPECT_TRUE(notice_allow(&ns, &other, T0 + 5000));
  // -q: nothing, ever.
  notice_init(&ns, 1);
  EXPECT_FALSE(notice_allow(&ns, &in_use, T0));
}

// Forged stations by the thousand, for ten seconds: never more than 20
// notices within any one second, and still never two to one station and
// console within 5 seconds, though the stations outnumber the table.
TEST(NoticeLimits, StormOfForgedStations) {
  ServerNotices ns;
  notice_init(&ns, 0);
  std::vector<std::pair<long long, int>> granted;  // time, station
  // -1 means never granted, since 0 is a real time in the loop.
  std::vector<long long> last(4000, -1);
  for (long long ms = 0; ms < 10000; ms++) {
    for (int k = 0; k < 3; k++) {
      // New stations, and a few that keep coming back.
      const int s = k == 0 ? static_cast<int>(ms % 4000) : static_cast<int>((ms * 7 + k) % 300);
      uint8_t mac[6] = {0x02, 0, 0, 0, static_cast<uint8_t>(s >> 8), static_cast<uint8_t>(s)};
      const Notice n = notice(NOTICE_IN_USE, 0, mac);
      if (!notice_allow(&ns, &n, T0 + ms)) continue;
      ASSERT_TRUE(last[s] < 0 || ms - last[s] >= 5000) << "station " << s << " at " << ms;
      last[s] = ms;
      granted.push_back({ms, s});
    }
  }
  // Grants are in time order, so each can open a one-second window and the count stops at the
  // first grant outside it. The fullest window can be slid to start at a grant, so no other starts
  // need checking.
  for (size_t i = 0; i < granted.size(); i++) {
    size_t in_second = 0;
    for (size_t j = i; j < granted.size() && granted[j].first < granted[i].first + 1000; j++)
      in_second++;
    ASSERT_LE(in_second, 20u);  // the burst of 10 and a second's 10
  }
  EXPECT_LE(granted.size(), 10u + 10u * 10u);
  // The floor matters too: a limiter that let the storm silence it would pass the other checks.
  EXPECT_GE(granted.size(), 10u * 10u);
}

}  // namespace
