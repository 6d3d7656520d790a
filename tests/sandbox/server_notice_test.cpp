// brantel-server tells a station why its keys go nowhere, as a line of
// console output to that station alone: the console is in use, or this
// server does not offer it. The owner's session never sees any of it, a
// storm of forged stations earns a bounded number of lines, and -q turns
// them off.
#include "plumbing/clock.h"
#include "tests/support/server_fixture.h"

#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <thread>

namespace {

const uint8_t INTRUDER[6] = {0x02, 0, 0, 0, 0, 0xc3};
const uint8_t BROADCAST[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

class ServerNotice : public ServerStation {
 protected:
  // OWNER takes console 0 and sees its shell answer.
  void attach_owner() {
    ASSERT_OK(rawpeer_send(&peer, station_frame(OWNER, keys_body("echo owner-$((2+2))\r"))));
    ASSERT_TRUE(hear(&peer, &h, OWNER, "owner-4", WAIT_MS)) << server.err;
  }
};

// Keys and window sizes earn the line, once in five seconds; a hang-up
// gets nothing. The owner's shell goes on as before and
// neither its output nor the console log holds a word of the notice.
TEST_F(ServerNotice, RefusedStationIsToldAndTheOwnerIsUntouched) {
  char dir[] = "/tmp/brantel-notice-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  ASSERT_TRUE(start_server({{0, SHELL}}, {"-l", dir}));
  attach_owner();

  ASSERT_OK(rawpeer_send(&peer, station_frame(INTRUDER, {0x02, 0x00, 0x00, 0x04})));
  hear_for(&peer, &h, 700);
  EXPECT_EQ(h.frames[mac_text(INTRUDER)], 0);

  // A window size earns it at once, before any key.
  ASSERT_OK(rawpeer_send(&peer, station_frame(INTRUDER, {0x06, 0x00, 33, 99})));
  ASSERT_TRUE(hear(&peer, &h, INTRUDER, "]\r\n", WAIT_MS)) << server.err;
  ASSERT_OK(rawpeer_send(&peer, station_frame(INTRUDER, keys_body("echo intruder\r"))));
  const std::string told = h.text[mac_text(INTRUDER)];
  EXPECT_EQ(told.rfind("\r\n[brantel-server: console 0 is in use by 02:00:00:00:00:a1 since ", 0),
            0u)
      << told;
  EXPECT_NE(told.find(" s); it frees when they leave or after 600 s idle]\r\n"),
            std::string::npos)
      << told;
  // Typed again at once: no second line.
  ASSERT_OK(rawpeer_send(&peer, station_frame(INTRUDER, keys_body("echo again\r"))));
  ASSERT_OK(rawpeer_send(
      &peer, station_frame(OWNER, keys_body("echo owner-again-$((5+5)); stty size\r"))));
  ASSERT_TRUE(hear(&peer, &h, OWNER, "24 80", WAIT_MS)) << h.text[mac_text(OWNER)];
  hear_for(&peer, &h, 500);
  EXPECT_EQ(h.frames[mac_text(INTRUDER)], 1);

  const std::string owner = h.text[mac_text(OWNER)];
  EXPECT_NE(owner.find("owner-again-10"), std::string::npos);
  EXPECT_EQ(owner.find("brantel-server"), std::string::npos) << owner;
  EXPECT_EQ(owner.find("intruder"), std::string::npos) << owner;
  const std::string log = file_text(std::string(dir) + "/console-0.log");
  EXPECT_NE(log.find("owner-again-10"), std::string::npos) << log;
  EXPECT_EQ(log.find("brantel-server"), std::string::npos) << log;
  EXPECT_OK(child_wait_for(&server, CHILD_STDERR,
                           "console 0: notice \"in use\" to 02:00:00:00:00:c3 sent", WAIT_MS));
  EXPECT_EQ(text_count(server.err, "attached 02:00:00:00:00:c3"), 0) << server.err;
  EXPECT_EQ(system((std::string("rm -rf ") + dir).c_str()), 0);
}

// A console this server lacks is said only to keys sent to its own
// address: a broadcast may be meant for another server, and a group source
// is no station.
TEST_F(ServerNotice, ConsoleNotOfferedIsSaidOnlyWhenAddressedToUs) {
  ASSERT_TRUE(start_server({{0, "exec cat"}, {1, "exec cat"}}));
  const uint8_t ASKS_ALL[6] = {0x02, 0, 0, 0, 0, 0xd1};
  ASSERT_OK(rawpeer_send(&peer, station_frame(ASKS_ALL, keys_body("x", 9), BROADCAST)));
  ASSERT_OK(rawpeer_send(&peer, station_frame(BROADCAST, keys_body("x", 9))));
  ASSERT_OK(rawpeer_send(&peer, station_frame(VETH_PEER_MAC, keys_body("x", 9))));
  ASSERT_OK(rawpeer_send(&peer, station_frame(INTRUDER, {0x06, 9, 24, 80})));
  ASSERT_OK(rawpeer_send(&peer, station_frame(INTRUDER, keys_body("x", 9))));
  ASSERT_TRUE(hear(&peer, &h, INTRUDER, "]\r\n", WAIT_MS)) << server.err;
  EXPECT_EQ(h.text[mac_text(INTRUDER)],
            "\r\n[brantel-server: no console 9 here; this server offers 0, 1]\r\n");
  hear_for(&peer, &h, 700);
  EXPECT_EQ(h.total, 1);  // nothing to anyone else, nothing for the window size
}

// -q: refused and lost stations are told nothing.
TEST_F(ServerNotice, QuietTellsNothing) {
  ASSERT_TRUE(start_server({{0, SHELL}}, {"-q"}));
  attach_owner();
  ASSERT_OK(rawpeer_send(&peer, station_frame(INTRUDER, keys_body("echo intruder\r"))));
  ASSERT_OK(rawpeer_send(&peer, station_frame(INTRUDER, keys_body("x", 9))));
  hear_for(&peer, &h, 1000);
  // The owner's shell may still be printing its prompt; nobody else hears.
  EXPECT_EQ(h.total, h.frames[mac_text(OWNER)]);
  EXPECT_EQ(text_count(server.err, "notice"), 0) << server.err;
}

// Keys from 500 forged stations, each several times, for two seconds: at
// most 10 lines at once and 10 a second in all (never 20 within a second), never two to one station,
// the rest counted in the log; the owner is served throughout.
TEST_F(ServerNotice, StormOfForgedStationsEarnsFewLines) {
  ASSERT_TRUE(start_server({{0, SHELL}}));
  attach_owner();
  const long long start = clock_now_ms();
  const int STATIONS = 500;
  int sent = 0;
  for (int round = 0; clock_now_ms() - start < 2000; round++) {
    for (int s = 0; s < STATIONS; s += 25) {
      for (int k = s; k < s + 25; k++) {
        const uint8_t forged[6] = {0x02, 0, 0, 0x5f, static_cast<uint8_t>(k >> 8),
                                   static_cast<uint8_t>(k)};
        ASSERT_OK(rawpeer_send(&peer, station_frame(forged, keys_body("rm -rf /\r"))));
        sent++;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  hear_for(&peer, &h, 500);
  const long long elapsed = clock_now_ms() - start;
  int notices = 0;
  for (const auto &[mac, frames] : h.frames) {
    if (mac.rfind("02:00:00:5f:", 0) != 0) continue;
    EXPECT_EQ(frames, 1) << mac;
    EXPECT_EQ(h.text[mac].rfind("\r\n[brantel-server: console 0 is in use by ", 0), 0u);
    notices += frames;
  }
  EXPECT_EQ(h.total - h.frames[mac_text(OWNER)], notices);  // nothing to anyone else
  EXPECT_GE(notices, 10) << sent << " frames sent";
  EXPECT_LE(notices, 10 + 10 * (elapsed + 999) / 1000) << elapsed << " ms";
  // The owner's shell is still its own, and the log counts what was held.
  ASSERT_OK(rawpeer_send(&peer, station_frame(OWNER, keys_body("echo still-$((6+6))\r"))));
  EXPECT_TRUE(hear(&peer, &h, OWNER, "still-12", WAIT_MS));
  child_pump(&server, 200);
  EXPECT_NE(server.err.find("more held back, not logged)"), std::string::npos) << server.err;
  EXPECT_EQ(text_count(server.err, "attached"), 1) << server.err;
}

}  // namespace
