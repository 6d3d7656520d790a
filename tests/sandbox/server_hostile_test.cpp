// brantel-server against stations that try to take what is not theirs:
// another station's console, a logged-in session left behind, broadcast
// sources, frames for other stations, scan amplification, a log nobody
// reads, an interface that goes away, a large paste and processes that try
// to outlive a stop.
#include "plumbing/clock.h"
#include "tests/support/server_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

namespace {

const uint8_t INTRUDER[6] = {0x02, 0, 0, 0, 0, 0xc3};

// A process that is gone, or a zombie nobody reaped yet, is not running.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

bool gone_within(pid_t pid, int timeout_ms) {
  for (int waited = 0; waited <= timeout_ms; waited += 20) {
    if (!running(pid)) return true;
    clock_sleep_ms(20);
  }
  return false;
}

testing::AssertionResult scan_answered(RawPeer *peer, const uint8_t station[6],
                                       int replies_wanted) {
  testing::AssertionResult r =
      as_assertion(rawpeer_send(peer, station_frame(station, {0x00, 0x00, 0x00, 0x04})));
  if (!r) return r;
  int replies = 0;
  while (replies < replies_wanted) {
    EthFrame f;
    if (!rawpeer_recv(peer, &f, 2000, 0x6811).ok)
      return testing::AssertionFailure() << replies << " scan replies of " << replies_wanted;
    if (f.body.size() >= 2 && f.body[0] == 3 && memcmp(f.dst, station, 6) == 0) replies++;
  }
  return testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// Takeover: the owner types a command and leaves (or not); then the intruder
// sends a window size and a command that shows whether the owner's shell
// variable survived.

enum Leave { STAY, HANG_UP, GO_IDLE };

struct TakeoverCase {
  const char *name;
  const char *idle;  // -i
  bool keep;         // N,keep:COMMAND
  Leave leave;
  bool taken;
  bool fresh;  // the intruder gets a new program, not the owner's shell
};

void PrintTo(const TakeoverCase &c, std::ostream *os) { *os << c.name; }

class ServerTakeover : public ServerSandbox,
                       public testing::WithParamInterface<TakeoverCase> {};

TEST_P(ServerTakeover, Case) {
  const TakeoverCase &c = GetParam();
  ASSERT_TRUE(start_server({{0, SHELL, c.keep}}, {"-i", c.idle}));
  RawPeer peer;
  ASSERT_OK(rawpeer_open(&peer, VETH_CLIENT_IF));
  Heard h;
  ASSERT_OK(
      rawpeer_send(&peer, station_frame(OWNER, keys_body("secret=s3cr3t; echo owner-$((2+2))\r"))));
  ASSERT_TRUE(hear(&peer, &h, OWNER, "owner-4", WAIT_MS, 0));

  if (c.leave == HANG_UP) {
    ASSERT_OK(rawpeer_send(&peer, station_frame(OWNER, {0x02, 0x00})));
    ASSERT_OK(child_wait_for(&server, CHILD_STDERR, "console 0: detached", WAIT_MS));
  } else if (c.leave == GO_IDLE) {
    clock_sleep_ms(1500);
  }
  // An empty input frame and a window size, which used to be enough to
  // take the console's output, then a command.
  ASSERT_OK(rawpeer_send(&peer, station_frame(INTRUDER, {0x04, 0x00, 0x00, 0x04})));
  ASSERT_OK(rawpeer_send(&peer, station_frame(INTRUDER, {0x06, 0x00, 33, 99})));
  ASSERT_OK(rawpeer_send(&peer,
                         station_frame(INTRUDER, keys_body("echo intruder-[$secret]-$((3+3))\r"))));

  if (c.taken) {
    std::string want = c.fresh ? "intruder-[]-6" : "intruder-[s3cr3t]-6";
    EXPECT_TRUE(hear(&peer, &h, INTRUDER, want, WAIT_MS, 0)) << h.text[mac_text(INTRUDER)];
    EXPECT_OK(
        child_wait_for(&server, CHILD_STDERR, "console 0: attached 02:00:00:00:00:c3", WAIT_MS));
    if (c.fresh) {
      EXPECT_OK(
          child_wait_for(&server, CHILD_STDERR, "console 0: hang-up: ending session", WAIT_MS));
      EXPECT_OK(child_wait_for(&server, CHILD_STDERR, "console 0: started", WAIT_MS, 2));
    } else {
      child_pump(&server, 200);
      EXPECT_EQ(text_count(server.err, "console 0: started"), 1) << server.err;
    }
  } else {
    // The intruder is told why in one line (server/core/notice_rules.h), and sees
    // nothing of the console's own.
    hear_for(&peer, &h, 1000, 0);
    const std::string told = h.text[mac_text(INTRUDER)];
    EXPECT_EQ(told.rfind("\r\n[brantel-server: console 0 is in use by 02:00:00:00:00:a1", 0), 0u)
        << told;
    EXPECT_EQ(told.find("\r\n", 2), told.size() - 2) << told;
    // The owner still has its shell, unchanged by the intruder's frames.
    ASSERT_OK(rawpeer_send(
        &peer, station_frame(OWNER, keys_body("echo owner-again-$((5+5)); stty size\r"))));
    EXPECT_TRUE(hear(&peer, &h, OWNER, "24 80", WAIT_MS, 0)) << h.text[mac_text(OWNER)];
    EXPECT_EQ(h.text[mac_text(OWNER)].find("intruder-"), std::string::npos);
    EXPECT_OK(child_wait_for(&server, CHILD_STDERR,
                             "console 0: input from 02:00:00:00:00:c3 ignored: owned by "
                             "02:00:00:00:00:a1",
                             WAIT_MS, 2));
    EXPECT_EQ(text_count(server.err, "console 0: window size from 02:00:00:00:00:c3 ignored"), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Server, ServerTakeover,
    testing::Values(TakeoverCase{"RefusedWhileTheOwnerIsAttached", "600", false, STAY, false, false},
                    TakeoverCase{"RefusedWithNoIdleTime", "0", false, GO_IDLE, false, false},
                    TakeoverCase{"FreshProgramAfterHangUp", "600", false, HANG_UP, true, true},
                    TakeoverCase{"FreshProgramAfterIdleTime", "1", false, GO_IDLE, true, true},
                    TakeoverCase{"KeptProgramAfterHangUp", "600", true, HANG_UP, true, false}),
    [](const testing::TestParamInfo<TakeoverCase> &p) { return p.param.name; });

using ServerHostile = ServerSandbox;

// ---------------------------------------------------------------------------
// A logged-in session left by brantel's CTRL-] is gone, all of it, even a
// background job that ignores SIGHUP; the next station gets a fresh program.
TEST_F(ServerHostile, HangUpEndsTheWholeSession) {
  ASSERT_TRUE(start_server({{0, SHELL}}));
  ChildOptions term;
  term.pty = true;
  Child first;
  ASSERT_OK(child_spawn(&first, BRANTEL_BIN, {VETH_CLIENT_IF, "0"}, term));
  ASSERT_OK(child_wait_for(&first, CHILD_STDOUT, "Use CTRL-] to close", WAIT_MS));
  ASSERT_OK(child_write(&first,
                        "secret=s3cr3t; sleep 7777 & p=$!; (trap '' HUP; exec sleep 7778) & "
                        "echo bg-$p-$!\r"));
  std::smatch m;
  std::regex bg("bg-([0-9]+)-([0-9]+)");
  for (int i = 0; i < 50 && !std::regex_search(first.out, m, bg); i++) child_pump(&first, 100);
  ASSERT_TRUE(std::regex_search(first.out, m, bg)) << first.out;
  const pid_t job = std::stoi(m[1]), deaf_job = std::stoi(m[2]);
  ASSERT_TRUE(running(job) && running(deaf_job));

  ASSERT_OK(child_write(&first, "\x1d"));
  int code = -1;
  ASSERT_OK(child_wait_exit(&first, WAIT_MS, &code));
  ASSERT_OK(child_wait_for(&server, CHILD_STDERR, "console 0: hang-up: ending session", WAIT_MS));
  EXPECT_TRUE(gone_within(job, 1000));
  EXPECT_TRUE(gone_within(deaf_job, 3500));  // SIGKILL two seconds after SIGHUP

  Child second;
  ASSERT_OK(child_spawn(&second, BRANTEL_BIN, {VETH_CLIENT_IF, "0"}, term));
  ASSERT_OK(child_wait_for(&second, CHILD_STDOUT, "Use CTRL-] to close", WAIT_MS));
  ASSERT_OK(child_write(&second, "echo second-[$secret]-$((1+2))\r"));
  EXPECT_OK(child_wait_for(&second, CHILD_STDOUT, "second-[]-3", WAIT_MS));
  EXPECT_OK(child_wait_for(&server, CHILD_STDERR, "console 0: started", WAIT_MS, 2));
}

// ---------------------------------------------------------------------------
// Frames from group source addresses, from the server's own address, and
// frames for another station seen on a promiscuous interface, never reach a
// console and get no reply; a real station's line afterwards is the only
// thing written, and its station the only one attached.
TEST_F(ServerHostile, GroupSourcesAndOtherHostFramesAreIgnored) {
  char path[] = "/tmp/brantel-hostile-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_TRUE(start_server({{0, std::string("exec cat > ") + path}}));
  ASSERT_OK(netns_ip({"link", "set", "dev", VETH_PEER_IF, "promisc", "on"}));
  RawPeer peer;
  ASSERT_OK(rawpeer_open(&peer, VETH_CLIENT_IF));

  const uint8_t BROADCAST[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  const uint8_t IPV6_ALL_NODES[6] = {0x33, 0x33, 0, 0, 0, 0x01};
  const uint8_t OTHER_STATION[6] = {0x02, 0, 0, 0, 0, 0x99};
  struct Case {
    const char *what;
    const uint8_t *src;
    const uint8_t *dst;
  };
  const Case cases[] = {
      {"broadcast source", BROADCAST, VETH_PEER_MAC},
      {"broadcast source, to everyone", BROADCAST, BROADCAST},
      {"multicast source", IPV6_ALL_NODES, VETH_PEER_MAC},
      {"addressed to another station", INTRUDER, OTHER_STATION},
      {"the server's own address", VETH_PEER_MAC, VETH_PEER_MAC},
      {"the server's own address, to everyone", VETH_PEER_MAC, BROADCAST},
  };
  for (const Case &c : cases) {
    ASSERT_OK(rawpeer_send(&peer, station_frame(c.src, {0x00, 0x00, 0x00, 0x04}, c.dst))) << c.what;
    ASSERT_OK(rawpeer_send(&peer, station_frame(c.src, {0x06, 0x00, 10, 10}, c.dst))) << c.what;
    ASSERT_OK(
        rawpeer_send(&peer, station_frame(c.src, keys_body(std::string(c.what) + "\r"), c.dst)))
        << c.what;
  }
  ASSERT_OK(rawpeer_send(&peer, station_frame(OWNER, keys_body("legit\r"))));
  std::string written;
  for (int waited = 0; waited < WAIT_MS && written != "legit\n"; waited += 50) {
    clock_sleep_ms(50);
    written = file_text(path);
  }
  unlink(path);
  EXPECT_EQ(written, "legit\n");
  Heard h;
  hear(&peer, &h, OWNER, "legit", 1000, 0);
  EXPECT_EQ(h.scan_replies, 0);
  EXPECT_EQ(h.group_frames, 0);
  EXPECT_OK(child_wait_for(&server, CHILD_STDERR, "attached 02:00:00:00:00:a1", WAIT_MS));
  EXPECT_EQ(text_count(server.err, "attached"), 1) << server.err;
}

// ---------------------------------------------------------------------------
// Scan amplification: 256 consoles, 200 requests from one station, then one
// request from each of 200 forged stations. Replies are bounded per station
// and in all, and always come in whole sets.
TEST_F(ServerHostile, ScanRepliesAreBoundedPerStationAndInAll) {
  std::vector<TestConsole> consoles;
  for (int n = 0; n < 256; n++) consoles.push_back({n, "exec sleep 100000"});
  // 256 programs take a while to start under the sanitizers.
  ASSERT_TRUE(start_server(consoles, {}, 60000));
  RawPeer peer;
  ASSERT_OK(rawpeer_open(&peer, VETH_CLIENT_IF));
  int big = 32 << 20;
  ASSERT_EQ(setsockopt(peer.fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big), 0);

  auto count_replies = [&](auto send_requests) {
    long long start = clock_now_ms();
    send_requests();
    Heard h;
    hear_for(&peer, &h, 1500, 0);  // everything that comes in 1.5 s
    double seconds = static_cast<double>(clock_now_ms() - start) / 1000.0;
    return std::make_pair(h.scan_replies, seconds);
  };

  auto one = count_replies([&] {
    for (int i = 0; i < 200; i++)
      ASSERT_OK(rawpeer_send(&peer, station_frame(INTRUDER, {0, 0, 0, 4})));
  });
  // Four sets at once, then two a second.
  EXPECT_GE(one.first, 256);
  EXPECT_LE(one.first, 256 * (4 + 2 * static_cast<int>(one.second + 1))) << one.second << " s";
  EXPECT_EQ(one.first % 256, 0);

  auto many = count_replies([&] {
    for (int i = 0; i < 200; i++) {
      const uint8_t forged[6] = {0x02, 0x66, 0, 0, 0, static_cast<uint8_t>(i)};
      ASSERT_OK(rawpeer_send(&peer, station_frame(forged, {0, 0, 0, 4})));
    }
  });
  // 1024 replies at once in all, then 512 a second.
  EXPECT_GE(many.first, 256);
  EXPECT_LE(many.first, 1024 + 512 * static_cast<int>(many.second + 1)) << many.second << " s";
  EXPECT_EQ(many.first % 256, 0);
  EXPECT_OK(child_wait_for(&server, CHILD_STDERR, "too many scan requests", WAIT_MS));
}

// ---------------------------------------------------------------------------
// -a: only the listed station gets scan replies or a console; refusals are
// logged, a few at a time.
TEST_F(ServerHostile, AllowListServesOnlyListedStations) {
  ASSERT_TRUE(start_server({{0, SHELL}}, {"-a", "02:00:00:00:00:A1"}));
  RawPeer peer;
  ASSERT_OK(rawpeer_open(&peer, VETH_CLIENT_IF));
  ASSERT_OK(rawpeer_send(&peer, station_frame(INTRUDER, {0x00, 0x00, 0x00, 0x04})));
  for (int i = 0; i < 30; i++)
    ASSERT_OK(rawpeer_send(&peer, station_frame(INTRUDER, keys_body("echo in-$((1+1))\r"))));
  Heard h;
  hear_for(&peer, &h, 1200, 0);
  EXPECT_EQ(h.scan_replies, 0);
  EXPECT_EQ(h.text[mac_text(INTRUDER)], "");
  ASSERT_OK(rawpeer_send(&peer, station_frame(INTRUDER, keys_body("x"))));

  EXPECT_TRUE(scan_answered(&peer, OWNER, 1));
  ASSERT_OK(rawpeer_send(&peer, station_frame(OWNER, keys_body("echo ok-$((4+4))\r"))));
  EXPECT_TRUE(hear(&peer, &h, OWNER, "ok-8", WAIT_MS, 0));
  ASSERT_OK(child_wait_for(&server, CHILD_STDERR, "more not logged)", WAIT_MS));
  const int logged = text_count(server.err, "not on the allow-list");
  EXPECT_GE(logged, 2);
  EXPECT_LE(logged, 8) << server.err;
  EXPECT_EQ(text_count(server.err, "attached"), 1) << server.err;
}

// ---------------------------------------------------------------------------
// -v with standard error a pipe nobody reads: the server keeps serving, and
// SIGTERM stops it.
TEST_F(ServerHostile, UnreadLogNeverStallsTheServer) {
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  ASSERT_GE(fcntl(pipe_fds[0], F_SETPIPE_SZ, 4096), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(pipe_fds[1], 2);
    execl(BRANTEL_SERVER_BIN, "brantel-server", "-v", "-c", "0,keep:PS1='$ ' exec /bin/sh -i", "-c",
          "1:exec sleep 100000", VETH_PEER_IF, static_cast<char *>(nullptr));
    _exit(127);
  }
  close(pipe_fds[1]);
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid > 0 && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
    }
  } reaper{pid};

  RawPeer peer;
  ASSERT_OK(rawpeer_open(&peer, VETH_CLIENT_IF));
  bool up = false;
  for (int i = 0; i < 50 && !up; i++) up = scan_answered(&peer, OWNER, 2);
  ASSERT_TRUE(up);
  // Each attach and hang-up is two log lines: far more than the pipe holds.
  for (int i = 0; i < 300; i++) {
    const uint8_t station[6] = {0x02, 0x55, 0, 0, static_cast<uint8_t>(i >> 8),
                                static_cast<uint8_t>(i)};
    ASSERT_OK(rawpeer_send(&peer, station_frame(station, {0x04, 0x00, 0x00, 0x04})));
    ASSERT_OK(rawpeer_send(&peer, station_frame(station, {0x02, 0x00})));
  }
  EXPECT_TRUE(scan_answered(&peer, INTRUDER, 2));
  ASSERT_OK(rawpeer_send(&peer, station_frame(OWNER, keys_body("echo alive-$((5*5))\r"))));
  Heard h;
  EXPECT_TRUE(hear(&peer, &h, OWNER, "alive-25", WAIT_MS, 0));

  long long start = clock_now_ms();
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  pid_t r = 0;
  // A server stuck writing to the pipe would never end.
  while ((r = waitpid(pid, &status, WNOHANG)) == 0 && clock_now_ms() - start < WAIT_MS)
    clock_sleep_ms(10);
  ASSERT_EQ(r, pid) << "still running " << WAIT_MS << " ms after SIGTERM";
  reaper.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // What did reach the pipe is whole lines.
  std::string log;
  char buf[8192];
  ssize_t n;
  while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) log.append(buf, static_cast<size_t>(n));
  close(pipe_fds[0]);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), '\n');
  for (const std::string &line : text_lines(log))
    EXPECT_EQ(line.rfind("brantel-server: ", 0), 0u) << line;
  EXPECT_LT(log.size(), 4096u * 2);
}

// ---------------------------------------------------------------------------
// An interface that is not there at start is named, and the server ends
// at once rather than waiting for it.
TEST_F(ServerHostile, AbsentInterfaceAtStartIsNamed) {
  ASSERT_OK(child_spawn(&server, BRANTEL_SERVER_BIN, {"-c", "0:true", "nosuch0"}));
  int code = -1;
  ASSERT_OK(child_wait_exit(&server, WAIT_MS, &code));
  EXPECT_EQ(code, 1);
  EXPECT_EQ(server.err, "brantel-server: no such device nosuch0\n");
}

// ---------------------------------------------------------------------------
// The interface goes away and comes back with the same name (a new index):
// the server says so once, waits without spinning, and serves again.
TEST_F(ServerHostile, InterfaceDeletedAndCreatedAgainIsServedAgain) {
  ASSERT_TRUE(start_server({{0, "exec sleep 100000"}}));
  {
    RawPeer peer;
    ASSERT_OK(rawpeer_open(&peer, VETH_CLIENT_IF));
    ASSERT_TRUE(scan_answered(&peer, OWNER, 1));
  }
  ASSERT_OK(netns_link_delete(VETH_PEER_IF));
  ASSERT_OK(child_wait_for(&server, CHILD_STDERR, "bp0 is down or gone", WAIT_MS));
  EXPECT_TRUE(waits_without_spinning(&server, 2000)) << "without an interface";

  ASSERT_OK(netns_make_veth());
  ASSERT_OK(child_wait_for(&server, CHILD_STDERR, "bp0: back (index", WAIT_MS));
  RawPeer peer;
  ASSERT_OK(rawpeer_open(&peer, VETH_CLIENT_IF));
  ASSERT_OK(netns_link_wait_running(VETH_CLIENT_IF, WAIT_MS));
  EXPECT_TRUE(scan_answered(&peer, OWNER, 1));

  // Taken down rather than away: brought up again and served.
  ASSERT_OK(netns_link_set_up(VETH_PEER_IF, false));
  ASSERT_OK(child_wait_for(&server, CHILD_STDERR, "serving again", WAIT_MS, 2));
  ASSERT_OK(netns_link_wait_running(VETH_CLIENT_IF, WAIT_MS));
  EXPECT_TRUE(scan_answered(&peer, OWNER, 1));
  EXPECT_EQ(text_count(server.err, "waiting for it"), 2) << server.err;
  EXPECT_EQ(text_count(server.err, "recvfrom"), 0) << server.err;
}

// ---------------------------------------------------------------------------
// A 4 MB paste through brantel into `cat > file` arrives whole.
TEST_F(ServerHostile, FourMegabytePasteArrivesWhole) {
  char path[] = "/tmp/brantel-paste-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_TRUE(start_server(
      {{0, std::string("stty raw -echo; echo ready-$((1+1)); exec cat > ") + path}}));
  ChildOptions term;
  term.pty = true;
  Child client;
  ASSERT_OK(child_spawn(&client, BRANTEL_BIN, {VETH_CLIENT_IF, "0"}, term));
  ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, "ready-2", WAIT_MS));

  const std::string paste = text_letters(4000000);
  for (size_t at = 0; at < paste.size(); at += 65536)
    ASSERT_OK(child_write(&client, paste.substr(at, 65536))) << at;

  std::string written;
  for (int waited = 0; waited < 30000 && written.size() < paste.size(); waited += 100) {
    clock_sleep_ms(100);
    struct stat st;
    if (stat(path, &st) == 0 && static_cast<size_t>(st.st_size) >= paste.size()) {
      written = file_text(path);
    }
  }
  unlink(path);
  EXPECT_EQ(written.size(), paste.size());
  EXPECT_TRUE(written == paste) << "the bytes differ";
  EXPECT_EQ(text_count(server.err, "dropped"), 0) << server.err;
}

// A program that never reads: input waits up to 4 MiB, the rest is dropped
// and the log says so; the owner's hang-up discards what waited. (In raw
// mode: a terminal in canonical mode swallows what does not fit a line.)
TEST_F(ServerHostile, InputBeyondTheQueueIsDroppedAndLogged) {
  ASSERT_TRUE(start_server({{0, "stty raw -echo; exec sleep 100000"}}));
  RawPeer peer;
  ASSERT_OK(rawpeer_open(&peer, VETH_CLIENT_IF));
  const std::vector<uint8_t> frame = keys_body(std::string(1496, 'w'));
  for (int i = 0; i < 3500; i++) {
    ASSERT_OK(rawpeer_send(&peer, station_frame(OWNER, frame)));
    if (i % 500 == 499) clock_sleep_ms(20);
  }
  EXPECT_OK(child_wait_for(&server, CHILD_STDERR,
                           "console 0: input queue full (4194304 bytes): dropping input", WAIT_MS));
  ASSERT_OK(rawpeer_send(&peer, station_frame(OWNER, {0x02, 0x00})));
  ASSERT_OK(child_wait_for(&server, CHILD_STDERR, "bytes of input discarded", WAIT_MS));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(server.err, m, std::regex("console 0: ([0-9]+) bytes of input discarded")));
  EXPECT_GT(std::stoul(m[1]), 4000000ul);
}

// ---------------------------------------------------------------------------
// A stop ends the whole session of each console's program: a background job
// in a process group of its own, and one that ignores SIGHUP.
TEST_F(ServerHostile, StopLeavesNoProcessOfTheSessionBehind) {
  ASSERT_TRUE(start_server({{0, SHELL}, {1, "exec sleep 100000"}}));
  RawPeer peer;
  ASSERT_OK(rawpeer_open(&peer, VETH_CLIENT_IF));
  ASSERT_OK(rawpeer_send(
      &peer, station_frame(OWNER, keys_body("sleep 7777 & p=$!; (trap '' HUP; exec sleep 7778) & "
                                            "echo bg-$p-$!\r"))));
  Heard h;
  std::smatch m;
  std::regex bg("bg-([0-9]+)-([0-9]+)");
  for (int i = 0; i < 50 && !std::regex_search(h.text[mac_text(OWNER)], m, bg); i++)
    hear(&peer, &h, OWNER, "never", 100, 0);
  ASSERT_TRUE(std::regex_search(h.text[mac_text(OWNER)], m, bg)) << h.text[mac_text(OWNER)];
  const pid_t job = std::stoi(m[1]), deaf_job = std::stoi(m[2]);
  ASSERT_TRUE(running(job) && running(deaf_job));

  // The deaf job holds the stop up for the two seconds before SIGKILL; a
  // stop that waited for it to leave by itself would never end.
  ASSERT_EQ(child_signal(&server, SIGTERM), 0);
  int code = -1;
  ASSERT_OK(child_wait_exit(&server, WAIT_MS, &code));
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(gone_within(job, 200));
  EXPECT_TRUE(gone_within(deaf_job, 200));
}

}  // namespace
