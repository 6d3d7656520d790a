// brantel-server ending sessions and counting what it loses, from stations
// with forged addresses: a storm of attach/hang-up pairs while another
// console is in use, a session it may not end (no CAP_KILL), programs that
// cannot start, and a paste far larger than any buffer.
#include "plumbing/clock.h"
#include "tests/support/server_fixture.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <fstream>
#include <regex>
#include <thread>

namespace {

// Sum of the first number of every line matching `pattern`.
unsigned long long sum_of(const std::string &log, const std::string &pattern) {
  unsigned long long sum = 0;
  std::regex re(pattern);
  for (std::sregex_iterator it(log.begin(), log.end(), re), end; it != end; ++it)
    sum += std::stoull((*it)[1]);
  return sum;
}

std::string temp_path(void) {
  char path[] = "/tmp/brantel-sessions-XXXXXX";
  int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  return path;
}

long long file_size(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

using ServerSessions = ServerSandbox;

// A program runs as the leader of a session of its own, its terminal the
// controlling one with the program in the foreground, no signal blocked,
// none of the server's ignored or caught ones carried over, TERM kept or
// set: alike in a server of one worker (which forks its programs) and of
// two (which spawns them).
class ProgramSession : public ServerSandbox {
 protected:
  void check(int workers);
};

void ProgramSession::check(int workers) {
  const std::string command =
      "set -- $(cat /proc/$$/stat); echo \"me=$1 session=$6 fg=$8\"; "
      "grep -E '^Sig(Blk|Ign|Cgt)' /proc/$$/status; echo \"term=$TERM\"; exec sleep 100000";
  const char *term = getenv("TERM");
  {
    std::vector<TestConsole> consoles = {{0, command}};
    if (workers == 2) consoles.push_back({1, command});
    ASSERT_TRUE(start_server(consoles, {"-j" + std::to_string(workers)}));
    RawPeer peer;
    ASSERT_OK(rawpeer_open(&peer, VETH_CLIENT_IF));
    // The last console is its worker's: console 1 of two workers is worker 1's.
    const uint8_t console = static_cast<uint8_t>(workers - 1);
    const uint8_t station[6] = {0x02, 0, 0, 0, 0, 0x5e};
    ASSERT_OK(
        rawpeer_send(&peer, eth_frame(VETH_PEER_MAC, station, 0x6811, {6, console, 24, 80})));
    OutputSeen seen;
    ASSERT_TRUE(collect_output(&peer, &seen, WAIT_MS, [console](const OutputSeen &s) {
      const std::string &t = s.text[console];
      return t.find("term=") != std::string::npos &&
             t.find('\n', t.find("term=")) != std::string::npos;
    })) << seen.text[console];
    const std::string &out = seen.text[console];
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(out, m, std::regex("me=([0-9]+) session=([0-9]+) fg=([0-9]+)")))
        << out;
    EXPECT_EQ(m[1], m[2]) << "not a session leader: " << out;
    EXPECT_EQ(m[1], m[3]) << "not the terminal's foreground: " << out;
    EXPECT_NE(out.find("SigBlk:\t0000000000000000"), std::string::npos) << out;
    // The shell catches none itself here; SIGPIPE is the one the server
    // ignores.
    ASSERT_TRUE(std::regex_search(out, m, std::regex("SigIgn:\t([0-9a-f]+)"))) << out;
    EXPECT_EQ(std::stoull(m[1], nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u) << out;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("term=([^\r\n]*)"))) << out;
    EXPECT_EQ(m[1], term != nullptr ? term : "vt100") << out;
  }
}

TEST_F(ProgramSession, LeadsItsOwnWhenForked) { check(1); }
TEST_F(ProgramSession, LeadsItsOwnWhenSpawned) { check(2); }

// ---------------------------------------------------------------------------
// Forged stations attach to console 1 and hang up, about a thousand pairs a
// second, some with a key in between (which makes the hang-up end the
// program); console 0's owner is answered all along, and console 1 serves
// the next real station afterwards. (With -v the storm's own lines
// overflow the log pipe, which nobody reads meanwhile: the counts below
// are bounds.)
TEST_F(ServerSessions, ConsolesAnswerDuringAnAttachHangUpStorm) {
  ASSERT_TRUE(start_server({{0, SHELL}, {1, SHELL}}));
  RawPeer peer;
  ASSERT_OK(rawpeer_open(&peer, VETH_CLIENT_IF));
  Heard h;
  const long long start = clock_now_ms();
  int pairs = 0;
  for (int round = 0; round < 12 || clock_now_ms() - start < 3000; round++) {
    const long long round_start = clock_now_ms();
    for (int i = 0; i < 50; i++, pairs++) {
      const uint8_t forged[6] = {0x02, 0x66, 0, 0, static_cast<uint8_t>(pairs >> 8),
                                 static_cast<uint8_t>(pairs)};
      const std::vector<uint8_t> attach =
          i % 3 == 2 ? keys_body("x", 1) : std::vector<uint8_t>{0x04, 0x01, 0x00, 0x04};
      ASSERT_OK(rawpeer_send(&peer, station_frame(forged, attach)));
      ASSERT_OK(rawpeer_send(&peer, station_frame(forged, {0x02, 0x01})));
    }
    const std::string want = "alive-" + std::to_string(round * 7 + 1000);
    ASSERT_OK(rawpeer_send(
        &peer,
        station_frame(OWNER, keys_body("echo alive-$((" + std::to_string(round) + "*7+1000))\r"))));
    ASSERT_TRUE(hear(&peer, &h, OWNER, want, WAIT_MS, 0)) << "round " << round;
    const long long spent = clock_now_ms() - round_start;
    if (spent < 50) clock_sleep_ms(static_cast<int>(50 - spent));
  }
  const double seconds = static_cast<double>(clock_now_ms() - start) / 1000.0;

  // Console 1 answers the next station once the storm is over.
  const uint8_t next[6] = {0x02, 0, 0, 0, 0, 0xb1};
  ASSERT_OK(rawpeer_send(&peer, station_frame(next, keys_body("echo next-$((6*7))\r", 1))));
  EXPECT_TRUE(hear(&peer, &h, next, "next-42", WAIT_MS, 1));
  child_pump(&server, 300);
  // Console 0 was started once and never hung up.
  EXPECT_EQ(text_count(server.err, "console 0: started"), 1);
  EXPECT_EQ(text_count(server.err, "console 0: hang-up"), 0);
  // Console 1: three starts at once, then two a second, with some slack;
  // delays beyond that said once at most.
  const int starts = text_count(server.err, "console 1: started");
  EXPECT_LE(starts, 1 + 3 + 2 * static_cast<int>(seconds + 2)) << seconds << " s";
  EXPECT_LE(text_count(server.err, "console 1: program started too often"), 1);
  printf("storm: %d pairs in %.1f s; console 1 started %d times (as logged)\n", pairs, seconds,
         starts);
}

// ---------------------------------------------------------------------------
// The server runs without CAP_KILL and the console's program changes user
// (and ignores the SIGHUP the kernel sends when its terminal is hung up):
// the hang-up cannot end it, and the log says so once, with the reason.
TEST_F(ServerSessions, SessionThatCannotBeEndedIsLoggedOncePerHangUp) {
  std::ifstream map("/proc/self/uid_map");
  std::string first, second, count;
  map >> first >> second >> count;
  if (first != "0" || second != "0" || count != "4294967295")
    GTEST_SKIP() << "needs the real root, to run a program as nobody";
  std::vector<std::string> args = {"--bounding-set=-kill", "--inh-caps=-kill", "--",
                                   BRANTEL_SERVER_BIN, "-v", "-c",
                                   "0:exec setpriv --reuid=65534 --regid=65534 --clear-groups -- "
                                   "sh -c \"trap '' HUP; echo deaf-\\$((1+1)); exec sleep 100000\"",
                                   VETH_PEER_IF};
  ASSERT_OK(child_spawn(&server, "/usr/bin/setpriv", args));
  ASSERT_OK(child_wait_for(&server, CHILD_STDERR, ": started (pid", WAIT_MS));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(server.err, m, std::regex("started \\(pid ([0-9]+)\\)")));
  const pid_t pid = std::stoi(m[1]);
  struct Killer {
    pid_t pid;
    ~Killer() { kill(pid, SIGKILL); }
  } killer{pid};

  RawPeer peer;
  ASSERT_OK(rawpeer_open(&peer, VETH_CLIENT_IF));
  ASSERT_OK(rawpeer_send(&peer, station_frame(OWNER, keys_body(""))));
  Heard h;
  ASSERT_TRUE(hear(&peer, &h, OWNER, "deaf-2", WAIT_MS, 0));
  ASSERT_OK(rawpeer_send(&peer, station_frame(OWNER, keys_body("x"))));
  ASSERT_OK(rawpeer_send(&peer, station_frame(OWNER, {0x02, 0x00})));
  const std::string line =
      "console 0: could not end session " + std::to_string(pid) + ": Operation not permitted";
  ASSERT_OK(child_wait_for(&server, CHILD_STDERR, line, WAIT_MS));
  // The SIGKILL two seconds later fails too: still one line for the hang-up,
  // and the program is still there.
  child_pump(&server, 3000);
  EXPECT_EQ(text_count(server.err, "could not end session"), 1) << server.err;
  EXPECT_EQ(kill(pid, 0), 0);
  // Another station's key and hang-up do not try again on the same program.
  const uint8_t other[6] = {0x02, 0, 0, 0, 0, 0xb2};
  ASSERT_OK(rawpeer_send(&peer, station_frame(other, keys_body("y"))));
  ASSERT_OK(rawpeer_send(&peer, station_frame(other, {0x02, 0x00})));
  ASSERT_OK(child_wait_for(&server, CHILD_STDERR, "detached 02:00:00:00:00:b2", WAIT_MS));
  EXPECT_EQ(text_count(server.err, "could not end session"), 1) << server.err;
}

// ---------------------------------------------------------------------------
// Too few descriptors for 48 consoles: every console that cannot start says
// so once, not once a second.
TEST_F(ServerSessions, StartFailuresAreSaidOncePerConsole) {
  std::vector<std::string> args = {"--nofile=40", BRANTEL_SERVER_BIN};
  for (int n = 0; n < 48; n++) {
    args.push_back("-c");
    args.push_back(std::to_string(n) + ":exec sleep 100000");
  }
  args.push_back(VETH_PEER_IF);
  ASSERT_OK(child_spawn(&server, "/usr/bin/prlimit", args));
  ASSERT_OK(child_wait_for(&server, CHILD_STDERR, "cannot start: Too many open files", WAIT_MS));
  child_pump(&server, 3500);  // three more tries of each
  std::regex re("console ([0-9]+): cannot start: Too many open files \\(trying every second\\)");
  std::map<std::string, int> lines;
  for (std::sregex_iterator it(server.err.begin(), server.err.end(), re), end; it != end; ++it)
    lines[(*it)[1]]++;
  EXPECT_GT(lines.size(), 0u) << server.err;
  for (const auto &kv : lines) EXPECT_EQ(kv.second, 1) << "console " << kv.first;
  // Nothing else repeats either.
  EXPECT_LE(text_count(server.err, "\n"), 48 + 2) << server.err;
}

// ---------------------------------------------------------------------------
// 40 MiB of input frames, as fast as the station can send them, into
// `cat > file`: what does not arrive is accounted for in the log, frame by
// frame (kernel drops at the socket) and byte by byte (the input queue).
TEST_F(ServerSessions, HugePasteArrivesWholeOrItsLossIsLogged) {
  const std::string path = temp_path();
  ASSERT_TRUE(start_server({{0, "stty raw -echo; echo ready-$((1+1)); exec cat > " + path}}));
  RawPeer peer;
  ASSERT_OK(rawpeer_open(&peer, VETH_CLIENT_IF));
  // Attached (an empty input frame), and the terminal raw before any byte.
  ASSERT_OK(rawpeer_send(&peer, station_frame(OWNER, keys_body(""))));
  Heard h;
  ASSERT_TRUE(hear(&peer, &h, OWNER, "ready-2", WAIT_MS, 0));
  std::string payload(1496, 'p');
  for (size_t i = 0; i < payload.size(); i++) payload[i] = static_cast<char>('a' + i % 26);
  const EthFrame frame = station_frame(OWNER, keys_body(payload));
  const int frames = (40 << 20) / 1496 + 1;
  for (int i = 0; i < frames; i++) ASSERT_OK(rawpeer_send(&peer, frame)) << i;
  const long long sent = static_cast<long long>(frames) * 1496;

  // Until the file stops growing, then until the log accounts for the rest.
  long long size = -1, last = -2, still_since = clock_now_ms();
  while (size < sent && clock_now_ms() - still_since < 3000) {
    clock_sleep_ms(100);
    size = file_size(path);
    if (size != last) still_since = clock_now_ms();
    last = size;
  }
  unsigned long long frames_lost = 0, bytes_lost = 0;
  for (int waited = 0; waited < 10000; waited += 200) {
    frames_lost = sum_of(server.err, "receive queue full: ([0-9]+) frames from stations dropped");
    bytes_lost = sum_of(server.err, "console 0: ([0-9]+) bytes of input dropped");
    if (static_cast<long long>(frames_lost * 1496 + bytes_lost) >= sent - size) break;
    child_pump(&server, 200);
  }
  unlink(path.c_str());
  EXPECT_EQ(static_cast<long long>(frames_lost * 1496 + bytes_lost), sent - size)
      << "sent " << sent << ", written " << size << "\n" << server.err;
  printf("paste: %lld of %lld bytes arrived; %llu frames dropped at the socket, %llu bytes at "
         "the input queue\n",
         size, sent, frames_lost, bytes_lost);
}

}  // namespace
