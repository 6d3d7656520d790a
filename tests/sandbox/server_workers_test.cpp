// brantel-server with its consoles spread over several workers
// (server/core/workers.h): streams of many consoles at once arrive whole
// and in order, ownership and its changes hold on whichever worker serves
// a console, scan replies name every console, and every worker's socket
// comes back with the interface.
#include "tests/support/server_fixture.h"

#include <dirent.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char *SHELL = "PS1='$ ' exec /bin/sh -i";
const uint8_t OWNER[6] = {0x02, 0, 0, 0, 0, 0xa1};
const uint8_t OTHER[6] = {0x02, 0, 0, 0, 0, 0xc3};

// Lines "N:1\n" to "N:count\n", as `seq` prints them on a raw terminal.
std::string numbered(int console, int count) {
  std::string text;
  for (int i = 1; i <= count; i++) text += std::to_string(console) + ":" + std::to_string(i) + "\n";
  return text;
}

int scan_replies(RawPeer *peer, const uint8_t station[6], std::vector<int> *numbers) {
  if (!rawpeer_send(peer, station_frame(station, {0x00, 0x00, 0x00, 0x04})).ok) return -1;
  EthFrame f;
  while (rawpeer_recv(peer, &f, 1000, 0x6811).ok)
    if (f.body.size() >= 2 && f.body[0] == 3 && memcmp(f.dst, station, 6) == 0)
      numbers->push_back(f.body[1]);
  return static_cast<int>(numbers->size());
}

int threads_of(pid_t pid) {
  DIR *d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

class ServerWorkers : public ServerSandbox {};

// Sixteen consoles on four workers print at once: every console's stream
// arrives whole and in order, none crossing into another.
TEST_F(ServerWorkers, SixteenStreamsAtOnceArriveWholeAndInOrder) {
  constexpr int CONSOLES = 16, LINES = 20000;
  std::vector<TestConsole> consoles;
  for (int n = 0; n < CONSOLES; n++)
    consoles.push_back({n, "stty raw -echo; head -c 1 >/dev/null; seq -f '" + std::to_string(n) +
                               ":%g' 1 " + std::to_string(LINES) + "; exec sleep 100000"});
  ASSERT_TRUE(start_server(consoles, {"-j4"}));
  EXPECT_EQ(threads_of(server.pid), 4) << "one thread per worker";
  RawPeer peer;
  ASSERT_OK(rawpeer_open(&peer, VETH_CLIENT_IF));
  int big = 32 << 20;
  ASSERT_EQ(setsockopt(peer.fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big), 0) << strerror(errno);
  // The terminals raw before the key that starts each stream.
  clock_sleep_ms(300);
  for (int n = 0; n < CONSOLES; n++)
    ASSERT_OK(rawpeer_send(&peer, station_frame(OWNER, keys_body("x", static_cast<uint8_t>(n)))));
  std::vector<std::string> want;
  for (int n = 0; n < CONSOLES; n++) want.push_back(numbered(n, LINES));
  OutputSeen seen;
  EXPECT_TRUE(collect_output(&peer, &seen, 60000, [&](const OutputSeen &s) {
    for (int n = 0; n < CONSOLES; n++)
      if (s.text[n].size() < want[static_cast<size_t>(n)].size()) return false;
    return true;
  }));
  for (int n = 0; n < CONSOLES; n++)
    EXPECT_TRUE(seen.text[n] == want[static_cast<size_t>(n)])
        << "console " << n << ": " << seen.text[n].size() << " bytes of "
        << want[static_cast<size_t>(n)].size();
  EXPECT_EQ(text_count(server.err, "dropped"), 0) << server.err;
}

// Consoles 0 and 1 on two workers: a scan names both; each console's owner
// holds it against another station, which is told so; an idle owner is
// replaced on one worker while the other console's owner stays; a hang-up
// ends only its own console's session.
TEST_F(ServerWorkers, OwnershipTakeOverAndHangUpOnTwoWorkers) {
  ASSERT_TRUE(start_server({{0, SHELL}, {1, SHELL}}, {"-j2", "-i", "1"}));
  RawPeer peer;
  ASSERT_OK(rawpeer_open(&peer, VETH_CLIENT_IF));
  std::vector<int> numbers;
  EXPECT_EQ(scan_replies(&peer, OWNER, &numbers), 2);
  EXPECT_EQ(numbers, (std::vector<int>{0, 1}));

  Heard h0, h1;
  ASSERT_OK(rawpeer_send(&peer, station_frame(OWNER, keys_body("v=zero; echo a-$((1+1))\r", 0))));
  ASSERT_TRUE(hear(&peer, &h0, OWNER, "a-2", WAIT_MS, 0));
  ASSERT_OK(rawpeer_send(&peer, station_frame(OTHER, keys_body("v=one; echo b-$((2+2))\r", 1))));
  ASSERT_TRUE(hear(&peer, &h1, OTHER, "b-4", WAIT_MS, 1));
  // Each refuses the other's owner while its own is not idle.
  ASSERT_OK(rawpeer_send(&peer, station_frame(OWNER, keys_body("echo c\r", 1))));
  ASSERT_TRUE(hear(&peer, &h1, OWNER, "console 1 is in use by 02:00:00:00:00:c3", WAIT_MS, 1));
  ASSERT_OK(child_wait_for(&server, CHILD_STDERR,
                           "console 1: input from 02:00:00:00:00:a1 ignored: owned by "
                           "02:00:00:00:00:c3",
                           WAIT_MS));

  // Console 0's owner goes idle; console 1's keeps typing.
  for (int i = 0; i < 3; i++) {
    clock_sleep_ms(500);
    ASSERT_OK(rawpeer_send(&peer, station_frame(OTHER, keys_body("\r", 1))));
  }
  ASSERT_OK(rawpeer_send(&peer, station_frame(OTHER, keys_body("echo d-[$v]-$((3+3))\r", 0))));
  EXPECT_TRUE(hear(&peer, &h0, OTHER, "d-[]-6", WAIT_MS, 0)) << h0.text[mac_text(OTHER)];
  EXPECT_OK(child_wait_for(&server, CHILD_STDERR, "console 0: attached 02:00:00:00:00:c3", WAIT_MS));
  ASSERT_OK(rawpeer_send(&peer, station_frame(OTHER, keys_body("echo e-[$v]-$((4+4))\r", 1))));
  EXPECT_TRUE(hear(&peer, &h1, OTHER, "e-[one]-8", WAIT_MS, 1)) << h1.text[mac_text(OTHER)];

  // The hang-up of console 1 ends its session alone.
  ASSERT_OK(rawpeer_send(&peer, station_frame(OTHER, {0x02, 0x01})));
  ASSERT_OK(child_wait_for(&server, CHILD_STDERR, "console 1: detached", WAIT_MS));
  ASSERT_OK(child_wait_for(&server, CHILD_STDERR, "console 1: started", WAIT_MS, 2));
  ASSERT_OK(rawpeer_send(&peer, station_frame(OTHER, keys_body("echo f-[$v]-$((5+5))\r", 0))));
  EXPECT_TRUE(hear(&peer, &h0, OTHER, "f-[]-10", WAIT_MS, 0)) << h0.text[mac_text(OTHER)];
  EXPECT_EQ(text_count(server.err, "console 0: started"), 2) << server.err;
}

// The interface deleted and made again, then taken down and up: every
// worker's socket serves again, said once each time.
TEST_F(ServerWorkers, InterfaceGoneAndBackServesEveryWorker) {
  std::vector<TestConsole> consoles;
  for (int n = 0; n < 4; n++) consoles.push_back({n, SHELL});
  ASSERT_TRUE(start_server(consoles, {"-j4"}));
  auto every_console_answers = [&](RawPeer *peer, const char *word) {
    for (int n = 0; n < 4; n++) {
      Heard h;
      const std::string want = std::string(word) + "-" + std::to_string(n) + "-ok";
      if (!rawpeer_send(peer, station_frame(OWNER, keys_body("echo " + std::string(word) + "-" +
                                                                  std::to_string(n) + "-o''k\r",
                                                              static_cast<uint8_t>(n))))
               .ok ||
          !hear(peer, &h, OWNER, want, WAIT_MS, n))
        return testing::AssertionFailure() << "console " << n << " did not answer " << word;
    }
    return testing::AssertionSuccess();
  };
  {
    RawPeer peer;
    ASSERT_OK(rawpeer_open(&peer, VETH_CLIENT_IF));
    ASSERT_TRUE(every_console_answers(&peer, "before"));
  }
  ASSERT_OK(netns_link_delete(VETH_PEER_IF));
  ASSERT_OK(child_wait_for(&server, CHILD_STDERR, "bp0 is down or gone", WAIT_MS));
  EXPECT_TRUE(waits_without_spinning(&server, 1500)) << "without an interface";
  ASSERT_OK(netns_make_veth());
  ASSERT_OK(child_wait_for(&server, CHILD_STDERR, "bp0: back (index", WAIT_MS));
  RawPeer peer;
  ASSERT_OK(rawpeer_open(&peer, VETH_CLIENT_IF));
  ASSERT_OK(netns_link_wait_running(VETH_CLIENT_IF, WAIT_MS));
  EXPECT_TRUE(every_console_answers(&peer, "again"));

  ASSERT_OK(netns_link_set_up(VETH_PEER_IF, false));
  ASSERT_OK(child_wait_for(&server, CHILD_STDERR, "serving again", WAIT_MS, 2));
  ASSERT_OK(netns_link_wait_running(VETH_CLIENT_IF, WAIT_MS));
  EXPECT_TRUE(every_console_answers(&peer, "up"));
  std::vector<int> numbers;
  EXPECT_EQ(scan_replies(&peer, OWNER, &numbers), 4);
  EXPECT_EQ(text_count(server.err, "waiting for it"), 2) << server.err;
  EXPECT_EQ(text_count(server.err, "serving again"), 2) << server.err;
}

}  // namespace
