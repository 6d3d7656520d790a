// Several consoles of one server at once, and several clients on one host:
// a console answering keys while another streams, and a client that takes
// from the kernel only the frames that are its own.
#include "client/config.h"
#include "client/filter.h"
#include "plumbing/clock.h"
#include "tests/support/server_fixture.h"
#include "wire/frame.h"
#include "wire/link.h"

#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Voluntary context switches of a process: each is a sleep it woke from.
long wake_ups(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  return -1;
}

using MixedLoad = ServerSandbox;

// Console 0 streams 10 MB to one brantel while a second brantel on the same
// host types into console 1 one key at a time: every key comes back, and
// the stream arrives whole.
TEST_F(MixedLoad, KeysEchoWhileAnotherConsoleStreams) {
  char path[] = "/tmp/brantel-mixed-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string text = text_letters(10u << 20);
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  // The stream starts with its owner's first key, so that it is attached.
  ASSERT_TRUE(start_server(
      {{0, std::string("stty raw -echo; head -c 1 >/dev/null; exec cat ") + path},
       {1, "stty raw -echo; echo ready; exec cat"}}));
  Child streamer, typist;
  ASSERT_OK(child_spawn(&typist, BRANTEL_BIN, {VETH_CLIENT_IF, "1"}));
  ASSERT_OK(child_wait_for(&typist, CHILD_STDERR, "Use CTRL-]", WAIT_MS));
  ASSERT_OK(child_write(&typist, "0"));
  ASSERT_OK(child_wait_for(&typist, CHILD_STDOUT, "ready\n0", WAIT_MS));
  // The first key can reach the terminal before its program has turned
  // echo off: then the terminal echoes it once more, before "ready".
  const size_t start = typist.out.find("ready\n");
  ASSERT_LE(start, 1u) << typist.out;
  ASSERT_OK(child_spawn(&streamer, BRANTEL_BIN, {VETH_CLIENT_IF, "0"}));
  ASSERT_OK(child_wait_for(&streamer, CHILD_STDERR, "Use CTRL-]", WAIT_MS));
  ASSERT_OK(child_write(&streamer, "g"));
  // The same race on the streaming console: its key echoed once, first.
  ASSERT_NE(text[0], 'g');
  auto echoed = [&streamer]() -> size_t { return !streamer.out.empty() && streamer.out[0] == 'g'; };

  // Keys one at a time, each waiting for its echo, until the stream is in.
  std::string typed = "0";
  int during = 0;
  const long long deadline = clock_now_ms() + 90000;
  while (streamer.out.size() < text.size() + echoed()) {
    ASSERT_LT(clock_now_ms(), deadline) << "stream stalled at " << streamer.out.size();
    const char key = static_cast<char>('a' + typed.size() % 26);
    typed += key;
    ASSERT_OK(child_write(&typist, std::string(1, key)));
    const long long key_deadline = clock_now_ms() + WAIT_MS;
    while (typist.out.size() < start + std::string("ready\n").size() + typed.size()) {
      ASSERT_LT(clock_now_ms(), key_deadline) << "no echo of key " << typed.size();
      child_pump(&typist, 1);
      child_pump(&streamer, 0);
    }
    if (streamer.out.size() > echoed() && streamer.out.size() < text.size() + echoed()) during++;
    child_pump(&streamer, 1);
  }
  unlink(path);
  EXPECT_EQ(typist.out.substr(start), "ready\n" + typed);
  const std::string stream = streamer.out.substr(echoed());
  ASSERT_EQ(stream.size(), text.size());
  EXPECT_TRUE(stream == text) << "the stream arrived changed";
  // Keys were answered while the stream ran, not only after it.
  EXPECT_GT(during, 0);
  EXPECT_TRUE(brantel_leave(&typist, WAIT_MS));
  EXPECT_TRUE(brantel_leave(&streamer, WAIT_MS));
}

using Filter = PeerTest;

// A socket filtered as the client filters it, counted by the kernel: of
// frames for other consoles, of other types and from other stations, none
// reaches it; its own do. The station is told by the Ethernet source
// address below the datagram socket's data.
TEST_F(Filter, KernelHandsOnlyOurFramesToTheSocket) {
  const uint8_t OTHER_STATION[6] = {0x02, 0, 0, 0, 0, 0x0b};
  struct Run {
    const char *what;
    bool scan, debug, station;
    int expected;  // frames of the list below that reach the socket
  } runs[] = {
      {"connection", false, false, false, 3},
      {"connection to one station", false, false, true, 2},
      {"scan", true, false, false, 4},
      {"debug", false, true, true, 8},
  };
  struct Sent {
    const uint8_t *src;
    std::vector<uint8_t> body;
  } sent[] = {
      {VETH_PEER_MAC, console_body(FRAME_CONSOLE_OUTPUT, 3, "ours")},
      {VETH_PEER_MAC, console_body(FRAME_CONSOLE_OUTPUT_2, 3, "ours too")},
      {OTHER_STATION, console_body(FRAME_CONSOLE_OUTPUT, 3, "ours, another station")},
      {VETH_PEER_MAC, console_body(FRAME_CONSOLE_OUTPUT, 4, "not ours")},
      {VETH_PEER_MAC, console_body(FRAME_CONSOLE_INPUT, 3, "a key")},
      {VETH_PEER_MAC, {FRAME_SCAN_REPLY, 9}},
      {VETH_PEER_MAC, {FRAME_CONSOLE_OUTPUT}},
      {OTHER_STATION, console_body(FRAME_CONSOLE_OUTPUT, 1, "not ours")},
  };
  const int ifindex = static_cast<int>(if_nametoindex(VETH_CLIENT_IF));
  ASSERT_GT(ifindex, 0);
  for (const Run &run : runs) {
    ClientConfig cfg;
    config_init(&cfg);
    cfg.console_number = 3;
    cfg.scan_mode = run.scan;
    cfg.debug_level = run.debug;
    int s = link_open_packet_socket(0);
    ASSERT_GE(s, 0);
    ASSERT_EQ(filter_attach(s, &cfg, run.station ? VETH_PEER_MAC : nullptr), 0) << strerror(errno);
    ASSERT_EQ(link_bind_packet_socket(s, ifindex), 0);
    for (const Sent &f : sent)
      ASSERT_OK(rawpeer_send(&peer, eth_frame(VETH_CLIENT_MAC, f.src, CONSOLE_ETHERTYPE, f.body)));
    // The last frame ends the run: one every run passes.
    ASSERT_OK(rawpeer_send(&peer, eth_frame(VETH_CLIENT_MAC, VETH_PEER_MAC, CONSOLE_ETHERTYPE,
                                            console_body(FRAME_CONSOLE_OUTPUT, 3, "end"))));
    int got = 0;
    for (;;) {
      uint8_t body[FRAME_MAX];
      timeval tv{2, 0};
      setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      ssize_t n = recv(s, body, sizeof body, 0);
      ASSERT_GT(n, 0) << run.what << ": the last frame did not come";
      if (n >= 7 && memcmp(body + 4, "end", 3) == 0) break;
      got++;
    }
    EXPECT_EQ(got, run.expected) << run.what;
    tpacket_stats st{};
    socklen_t len = sizeof st;
    ASSERT_EQ(getsockopt(s, SOL_PACKET, PACKET_STATISTICS, &st, &len), 0);
    EXPECT_EQ(st.tp_packets, static_cast<unsigned>(run.expected + 1)) << run.what;
    close(s);
  }
}

// brantel itself: another console's frames, a millisecond apart, do not
// wake it, and its own still show; with debug every frame is traced.
TEST_F(Filter, OtherConsolesFramesDoNotWakeTheClient) {
  for (bool debug : {false, true}) {
    Child client;
    std::vector<std::string> args = {VETH_CLIENT_IF, "3", mac_text(VETH_PEER_MAC)};
    if (debug) args.push_back("debug");
    ASSERT_OK(child_spawn(&client, BRANTEL_BIN, args));
    ASSERT_OK(child_wait_for(&client, CHILD_STDERR, "Use CTRL-]", WAIT_MS));
    child_pump(&client, 100);  // settled in its wait
    const long before = wake_ups(client.pid);
    constexpr int FRAMES = 100;
    for (int i = 0; i < FRAMES; i++) {
      ASSERT_OK(rawpeer_send(&peer, eth_frame(VETH_CLIENT_MAC, VETH_PEER_MAC, CONSOLE_ETHERTYPE,
                                              console_body(FRAME_CONSOLE_OUTPUT, 4, "x"))));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const long after = wake_ups(client.pid);
    ASSERT_OK(rawpeer_send(&peer, eth_frame(VETH_CLIENT_MAC, VETH_PEER_MAC, CONSOLE_ETHERTYPE,
                                            console_body(FRAME_CONSOLE_OUTPUT, 3, "ours"))));
    ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, "ours", WAIT_MS));
    if (debug) {
      EXPECT_GE(after - before, FRAMES / 2);
      size_t traces = 0;
      for (size_t at = 0; (at = client.out.find("Received ORVIND\n", at)) != std::string::npos;
           at++)
        traces++;
      EXPECT_EQ(traces, static_cast<size_t>(FRAMES + 1));
    } else {
      EXPECT_LT(after - before, 10) << "woken for frames of another console";
      EXPECT_EQ(client.out, "ours");
    }
    EXPECT_TRUE(brantel_leave(&client, WAIT_MS));
  }
}

}  // namespace
