// The directory console (-d N) read by two stations at once while a third
// owns a console: each gets its own listing, with names, kinds and who
// holds what, and nothing of it reaches a console log.
#include "plumbing/clock.h"
#include "tests/support/server_fixture.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

const uint8_t READER_A[6] = {0x02, 0, 0, 0, 0, 0xb1};
const uint8_t READER_B[6] = {0x02, 0, 0, 0, 0, 0xb2};

std::string slurp(const std::string &path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

using ServerDirectory = ServerSandbox;

TEST_F(ServerDirectory, TwoStationsReadItAtOnce) {
  char dir[] = "/tmp/brantel-directory-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string logs = dir;
  ASSERT_TRUE(start_server({{0, SHELL}, {1, "exec cat"}},
                           {"-d", "99", "-l", logs, "-c", "2,name=router-a:exec cat"}, WAIT_MS));
  RawPeer peer;
  ASSERT_OK(rawpeer_open(&peer, VETH_CLIENT_IF));
  Heard h;
  ASSERT_OK(rawpeer_send(&peer, station_frame(OWNER, keys_body("echo owned\r", 2))));
  ASSERT_TRUE(hear(&peer, &h, OWNER, "owned", WAIT_MS, 2));

  // Both readers' first frames, a window size and a key, one right after the other.
  ASSERT_OK(rawpeer_send(&peer, station_frame(READER_A, {6, 99, 24, 80})));
  ASSERT_OK(rawpeer_send(&peer, station_frame(READER_B, keys_body("x", 99))));
  const std::string end = "connect with: brantel " + std::string(VETH_PEER_IF) + " N " +
                          mac_text(VETH_PEER_MAC) + "\r\n";
  ASSERT_TRUE(hear(&peer, &h, READER_A, end, WAIT_MS, 99));
  ASSERT_TRUE(hear(&peer, &h, READER_B, end, WAIT_MS, 99));
  for (const uint8_t *reader : {READER_A, READER_B}) {
    const std::string &seen = h.text[mac_text(reader)];
    EXPECT_NE(seen.find("brantel-server on " + std::string(VETH_PEER_IF) + " " +
                        mac_text(VETH_PEER_MAC) + ": 3 consoles\r\n"),
              std::string::npos)
        << seen;
    EXPECT_NE(seen.find("  0  -         program  free\r\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("  2  router-a  program  in use by " + mac_text(OWNER) + " since "),
              std::string::npos)
        << seen;
    // Never a program's command line.
    EXPECT_EQ(seen.find("cat"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("/bin/sh"), std::string::npos) << seen;
  }
  // A later key without a carriage return is ignored; one with it lists again.
  const size_t once = h.text[mac_text(READER_A)].size();
  ASSERT_OK(rawpeer_send(&peer, station_frame(READER_A, keys_body("q", 99))));
  hear_for(&peer, &h, 300, 99);
  EXPECT_EQ(h.text[mac_text(READER_A)].size(), once);
  ASSERT_OK(rawpeer_send(&peer, station_frame(READER_A, keys_body("\r", 99))));
  ASSERT_TRUE(hear(&peer, &h, READER_A, end + std::string("\r\nbrantel-server on"), WAIT_MS, 99));
  // Nobody owns it: a hang-up ends nothing, the owner of console 2 stays.
  ASSERT_OK(rawpeer_send(&peer, station_frame(READER_B, {2, 99})));
  ASSERT_OK(rawpeer_send(&peer, station_frame(OWNER, keys_body("echo still\r", 2))));
  ASSERT_TRUE(hear(&peer, &h, OWNER, "still", WAIT_MS, 2));
  EXPECT_EQ(h.text[mac_text(OWNER)].find("brantel-server on"), std::string::npos);

  // The console logs hold the consoles' output only.
  EXPECT_NE(slurp(logs + "/console-2.log").find("owned"), std::string::npos);
  for (const char *name : {"/console-0.log", "/console-1.log", "/console-2.log"})
    EXPECT_EQ(slurp(logs + name).find("brantel-server"), std::string::npos) << name;
  EXPECT_NE(access((logs + "/console-99.log").c_str(), F_OK), 0);
  EXPECT_NE(server.err.find(", directory on console 99"), std::string::npos) << server.err;
  for (const char *name : {"/console-0.log", "/console-1.log", "/console-2.log"})
    unlink((logs + name).c_str());
  rmdir(logs.c_str());
}

}  // namespace
