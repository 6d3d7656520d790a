// brantel-server's loop at scale: a bulk stream leaves in full frames, and
// every one of 256 consoles answers.
#include "tests/support/server_fixture.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

const uint8_t STATION[6] = {0x02, 0, 0, 0, 0, 0xb7};

EthFrame typed(uint8_t console, const std::string &text) {
  return eth_frame(VETH_PEER_MAC, STATION, 0x6811, console_body(4, console, text));
}

// Frames of a long stream can arrive faster than the test reads them.
testing::AssertionResult big_receive_buffer(RawPeer *peer) {
  int big = 32 << 20;
  if (setsockopt(peer->fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big) != 0)
    return testing::AssertionFailure() << "SO_RCVBUFFORCE: " << strerror(errno);
  return testing::AssertionSuccess();
}

// Where a received stream first differs from what was sent, and where the
// received bytes there come from in the stream: a frame's worth further on
// is frames delivered out of order, nowhere is bytes corrupted.
std::string where_they_differ(const std::string &got, const std::string &want) {
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) at++;
  std::string what = "the bytes differ from byte " + std::to_string(at);
  const std::string piece = got.substr(at, 64);
  const size_t from = want.find(piece);
  what += from == std::string::npos ? ": bytes found nowhere in the stream"
                                    : ", which holds the stream's bytes from " + std::to_string(from);
  return what;
}

class ServerLoop : public ServerSandbox {
 protected:
  // `cat` of data (in a file) on console 0's raw terminal, so the bytes pass
  // unchanged: a window-size report attaches the station, and once the
  // terminal is raw a key starts the stream. The stream's frames land in
  // seen->frames from *first on.
  void stream(const std::string &data, OutputSeen *seen, size_t *first) {
    char path[] = "/tmp/brantel-bulk-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fd);
    ASSERT_TRUE(start_server(
        {{0, std::string("stty raw -echo; echo go; head -c 1 >/dev/null; cat ") + path +
                 "; exec sleep 100000"}}));
    RawPeer peer;
    ASSERT_OK(rawpeer_open(&peer, VETH_CLIENT_IF));
    ASSERT_TRUE(big_receive_buffer(&peer));
    ASSERT_OK(rawpeer_send(&peer, eth_frame(VETH_PEER_MAC, STATION, 0x6811, {6, 0, 24, 80})));
    ASSERT_TRUE(collect_output(&peer, seen, WAIT_MS,
                               [](const OutputSeen &s) { return s.text[0] == "go\n"; }));
    *first = seen->frames.size();
    seen->text[0].clear();
    ASSERT_OK(rawpeer_send(&peer, typed(0, "x")));
    EXPECT_TRUE(collect_output(&peer, seen, 60000, [&](const OutputSeen &s) {
      return s.text[0].size() >= data.size();
    }));
    unlink(path);
    ASSERT_EQ(seen->text[0].size(), data.size());
    EXPECT_TRUE(seen->text[0] == data) << where_they_differ(seen->text[0], data);
  }
};

// `cat` of a 3 MB file: every byte arrives in order, and a frame leaves
// short only when the terminal had nothing more for it at that moment. The
// writer is much faster than the frames, so that happens rarely; up to one
// frame in twenty may be short, for the moments a loaded machine stops `cat`
// between two of its writes. A server that sent each read of the terminal
// as it came would leave about one frame in three short.
TEST_F(ServerLoop, BulkStreamArrivesWholeInFullFrames) {
  const std::string data = text_letters(3000000);
  OutputSeen seen;
  size_t first = 0;
  ASSERT_NO_FATAL_FAILURE(stream(data, &seen, &first));
  size_t short_frames = 0;
  for (size_t i = first; i + 1 < seen.frames.size(); i++)
    short_frames += (static_cast<size_t>(seen.frames[i].body[2]) << 8 |
                     seen.frames[i].body[3]) < 1500;
  const size_t full = (data.size() + 1495) / 1496;
  EXPECT_LE(short_frames, full / 20) << seen.frames.size() - first << " frames, " << full
                                      << " needed";
  EXPECT_EQ(text_count(server.err, "dropped"), 0) << server.err;
}

// Bursts of every size around a run of frames, each followed by a pause
// with nothing more to read: each arrives whole before the next key, so
// no run waits for output that does not come.
TEST_F(ServerLoop, EveryBurstArrivesWholeBeforeThePause) {
  const size_t sizes[] = {1000, 1496, 2992, 4095, 7480, 8976, 12000, 40000};
  std::string file;
  for (size_t n : sizes) file += text_letters(n);
  char path[] = "/tmp/brantel-bursts-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
  close(fd);
  std::string command = std::string("stty raw -echo; echo go; exec 3<") + path + "; for n in";
  for (size_t n : sizes) command += " " + std::to_string(n);
  command += "; do head -c 1 >/dev/null; head -c $n <&3; done; exec sleep 100000";
  ASSERT_TRUE(start_server({{0, command}}));
  RawPeer peer;
  ASSERT_OK(rawpeer_open(&peer, VETH_CLIENT_IF));
  ASSERT_TRUE(big_receive_buffer(&peer));
  ASSERT_OK(rawpeer_send(&peer, eth_frame(VETH_PEER_MAC, STATION, 0x6811, {6, 0, 24, 80})));
  OutputSeen seen;
  ASSERT_TRUE(collect_output(&peer, &seen, WAIT_MS,
                             [](const OutputSeen &s) { return s.text[0] == "go\n"; }));
  seen.text[0].clear();
  size_t want = 0;
  for (size_t n : sizes) {
    want += n;
    ASSERT_OK(rawpeer_send(&peer, typed(0, "x")));
    EXPECT_TRUE(collect_output(&peer, &seen, WAIT_MS,
                               [&](const OutputSeen &s) { return s.text[0].size() >= want; }))
        << "a burst of " << n << " bytes: " << seen.text[0].size() << " of " << want
        << " bytes came";
  }
  unlink(path);
  EXPECT_TRUE(seen.text[0] == file) << where_they_differ(seen.text[0], file);
}

// An interface far slower than the program prints (a 20 Mbit/s token
// bucket on the server's end): its socket and queue fill, and the program
// waits instead of its output being lost.
TEST_F(ServerLoop, SlowInterfaceLosesNoOutput) {
  const std::string tc = std::string("tc qdisc add dev ") + VETH_PEER_IF +
                         " root tbf rate 20mbit burst 32kbit latency 20ms";
  if (system((tc + " 2>/dev/null").c_str()) != 0) GTEST_SKIP() << "cannot run: " << tc;
  OutputSeen seen;
  size_t first = 0;
  ASSERT_NO_FATAL_FAILURE(stream(text_letters(2000000), &seen, &first));
}

// Every console of a server offering 256 answers its own station's keys
// with its program's echo, none crossing into another.
TEST_F(ServerLoop, AllOf256ConsolesAnswer) {
  std::vector<TestConsole> consoles;
  for (int n = 0; n < 256; n++)
    consoles.push_back({n, "stty raw -echo; echo ready; exec cat"});
  // 256 programs take a while to start under the sanitizers.
  ASSERT_TRUE(start_server(consoles, {}, 60000));
  RawPeer peer;
  ASSERT_OK(rawpeer_open(&peer, VETH_CLIENT_IF));
  ASSERT_TRUE(big_receive_buffer(&peer));
  // A window-size report attaches the station to each console; keys go
  // only to a terminal that is raw already, so no line discipline echoes.
  for (int n = 0; n < 256; n++)
    ASSERT_OK(rawpeer_send(
        &peer, eth_frame(VETH_PEER_MAC, STATION, 0x6811, {6, static_cast<uint8_t>(n), 24, 80})));
  OutputSeen seen;
  ASSERT_TRUE(collect_output(&peer, &seen, 30000, [](const OutputSeen &s) {
    for (int n = 0; n < 256; n++)
      if (s.text[n] != "ready\n") return false;
    return true;
  }));
  for (int n = 0; n < 256; n++)
    ASSERT_OK(
        rawpeer_send(&peer, typed(static_cast<uint8_t>(n), "ping-" + std::to_string(n) + ";")));
  auto want = [](int n) { return "ready\nping-" + std::to_string(n) + ";"; };
  EXPECT_TRUE(collect_output(&peer, &seen, 30000, [&](const OutputSeen &s) {
    for (int n = 0; n < 256; n++)
      if (s.text[n].size() < want(n).size()) return false;
    return true;
  }));
  for (int n = 0; n < 256; n++) EXPECT_EQ(seen.text[n], want(n)) << "console " << n;
}

}  // namespace
