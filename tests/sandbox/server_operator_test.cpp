// brantel-server before its operator: the line it says at start, its
// command line left as typed, the service manager's notifications, the
// status block of SIGUSR2, a missing capability named with its fix, and a
// -v log that a storm of forged attach/hang-up pairs cannot flood.
#include "plumbing/clock.h"
#include "tests/support/server_fixture.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

const char *MISSING_TTY = "/dev/brantel-no-such-tty";

// The test's own end of the notification protocol: a datagram socket bound
// to an abstract name, as the service manager's is.
struct NotifyListener {
  int fd = -1;
  std::string name;  // as NOTIFY_SOCKET gives it: '@' first
  ~NotifyListener() {
    if (fd >= 0) close(fd);
  }
};

testing::AssertionResult notify_listen(NotifyListener *l) {
  l->fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (l->fd < 0) return testing::AssertionFailure() << "socket: " << strerror(errno);
  l->name = "@brantel-notify-" + std::to_string(getpid());
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  memcpy(a.sun_path + 1, l->name.c_str() + 1, l->name.size() - 1);
  const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + l->name.size());
  if (bind(l->fd, reinterpret_cast<sockaddr *>(&a), len) != 0)
    return testing::AssertionFailure() << "bind: " << strerror(errno);
  return testing::AssertionSuccess();
}

// Datagrams until one contains `needle`, or timeout_ms; every one is kept.
testing::AssertionResult notify_wait(NotifyListener *l, const std::string &needle, int timeout_ms,
                                     std::vector<std::string> *seen) {
  const long long deadline = clock_now_ms() + timeout_ms;
  for (;;) {
    for (const std::string &m : *seen)
      if (m.find(needle) != std::string::npos) return testing::AssertionSuccess();
    const long long left = deadline - clock_now_ms();
    if (left <= 0) break;
    timeval tv{left / 1000, static_cast<long>(left % 1000) * 1000};
    setsockopt(l->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[4096];
    const ssize_t n = recv(l->fd, buf, sizeof buf, 0);
    if (n > 0) seen->emplace_back(buf, static_cast<size_t>(n));
  }
  testing::AssertionResult r = testing::AssertionFailure();
  r << "no notification with \"" << needle << "\"; got " << seen->size() << ":";
  for (const std::string &m : *seen) r << " [" << m << "]";
  return r;
}

class ServerOperator : public ServerSandbox {
 protected:
  RawPeer peer;  // the stations, on the client end

  void SetUp() override {
    ServerSandbox::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_OK(rawpeer_open(&peer, VETH_CLIENT_IF));
  }

  // OWNER types `keys` on console 0 until its output holds `answer`.
  testing::AssertionResult owner_hears(const std::string &keys, const std::string &answer) {
    testing::AssertionResult r =
        as_assertion(rawpeer_send(&peer, station_frame(OWNER, keys_body(keys))));
    if (!r) return r;
    OutputSeen out;
    return collect_output(&peer, &out, WAIT_MS, [&answer](const OutputSeen &s) {
      return s.text[0].find(answer) != std::string::npos;
    });
  }

  // The server without -v: its only line is the one at start.
  testing::AssertionResult start_quiet(const std::vector<std::string> &args,
                                       const ChildOptions &opt = ChildOptions()) {
    return server_spawn(&server, args, "\n", 1, WAIT_MS, opt);
  }
};

// Without -v, one line says what is served where, and nothing else; the
// command line stays as typed, glued values and all.
TEST_F(ServerOperator, StartLineAndCommandLineAsTyped) {
  const std::vector<std::string> args = {
      "-i", "30", "-c0:exec cat", "--serial=1:" + std::string(MISSING_TTY) + ",9600,logout=bye\\r",
      "-c", "2,keep:exec sleep 100000", VETH_PEER_IF};
  ASSERT_TRUE(start_quiet(args));
  child_pump(&server, 300);
  const std::vector<std::string> lines = text_lines(server.err);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], std::string("brantel-server: ") + VETH_PEER_IF +
                          " 02:00:00:00:00:0a: console 0 (program exec cat), console 1 (serial " +
                          MISSING_TTY +
                          " 9600 8N1), console 2 (program exec sleep 100000 (kept at hang-up))");
  // The rest: the device being waited for, and no word of the logout bytes.
  for (size_t i = 1; i < lines.size(); i++)
    EXPECT_EQ(lines[i].rfind("brantel-server: console 1: waiting for ", 0), 0u) << lines[i];
  EXPECT_EQ(server.err.find("bye"), std::string::npos);

  std::ifstream f("/proc/" + std::to_string(server.pid) + "/cmdline");
  const std::string cmdline((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::string typed = std::string(BRANTEL_SERVER_BIN) + '\0';
  if (!child_server_workers_word().empty()) typed += child_server_workers_word() + '\0';
  for (const std::string &a : args) typed += a + '\0';
  EXPECT_EQ(cmdline, typed);
}

// Under a service manager: READY=1 once it serves, a status that names the
// owner once a station attaches and the absent device, the watchdog fed,
// and nothing of the protocol left in the consoles' programs' environment.
TEST_F(ServerOperator, NotifiesReadyStatusAndWatchdog) {
  NotifyListener l;
  ASSERT_TRUE(notify_listen(&l));
  ChildOptions opt;
  opt.env = {"NOTIFY_SOCKET=" + l.name, "WATCHDOG_USEC=400000"};
  ASSERT_TRUE(start_quiet({"-c", "0:echo env:${NOTIFY_SOCKET-none}:${WATCHDOG_USEC-none}; exec cat",
                           "-s", std::string("1:") + MISSING_TTY, VETH_PEER_IF},
                          opt));
  std::vector<std::string> seen;
  ASSERT_TRUE(notify_wait(&l, "READY=1\n", WAIT_MS, &seen));
  EXPECT_NE(seen.back().find(std::string("STATUS=") + VETH_PEER_IF +
                             ": 2 consoles, 0 attached, 1 device absent (1 " + MISSING_TTY + ")\n"),
            std::string::npos)
      << seen.back();

  EXPECT_TRUE(owner_hears("x", "env:none:none"));
  ASSERT_TRUE(notify_wait(&l, "1 attached (0 by 02:00:00:00:00:a1)", WAIT_MS, &seen));
  // 400 ms asked: fed every 200 ms, about 5 times a second.
  seen.clear();
  const long long until = clock_now_ms() + 1000;
  while (clock_now_ms() < until)
    (void)notify_wait(&l, "\1", static_cast<int>(until - clock_now_ms()), &seen);
  int fed = 0;
  for (const std::string &m : seen) fed += m == "WATCHDOG=1\n" ? 1 : 0;
  // Fed fewer than twice, the service manager would have killed it; a
  // server that fed on every pass of its loop, or on a timer of its own
  // gone wrong, far more than twenty times.
  EXPECT_GE(fed, 2);
  EXPECT_LE(fed, 20);
}

// SIGUSR2: one block with each console's kind, program or device, owner and
// since when, idle time, bytes each way and drops.
TEST_F(ServerOperator, StatusBlockOnSigusr2) {
  ASSERT_TRUE(start_server({{0, "stty -echo; exec cat"}, {1, "exec sleep 100000"}}));
  ASSERT_TRUE(owner_hears("hello\r", "hello"));
  clock_sleep_ms(1100);
  ASSERT_EQ(child_signal(&server, SIGUSR2), 0);
  ASSERT_OK(child_wait_for(&server, CHILD_STDERR, "console 1: program", WAIT_MS));
  child_pump(&server, 100);
  std::smatch m;
  const std::regex head(std::string("brantel-server: status: ") + VETH_PEER_IF +
                        " 02:00:00:00:00:0a up, 2 consoles, 1 attached; 0 frames dropped at the "
                        "socket\n");
  EXPECT_TRUE(std::regex_search(server.err, head)) << server.err;
  const std::regex zero(
      "console 0: program stty -echo; exec cat, pid [0-9]+; attached 02:00:00:00:00:a1 since "
      "[0-9-]+ [0-9:]+ \\([0-9]+ s\\), idle [12] s; 6 bytes in, ([0-9]+) bytes out, 1 attach; dropped: 0 "
      "bytes of input\n");
  ASSERT_TRUE(std::regex_search(server.err, m, zero)) << server.err;
  EXPECT_GE(std::stoi(m[1]), 6);  // "hello\r\n" as cat gives it back
  EXPECT_NE(server.err.find("console 1: program exec sleep 100000, pid "), std::string::npos);
  EXPECT_NE(server.err.find("; free; 0 bytes in, 0 bytes out, 0 attaches"), std::string::npos);
}

// Without CAP_NET_RAW the server names the capability and the command that
// grants it, in one line, and ends with status 1.
TEST_F(ServerOperator, MissingCapabilityIsNamedWithItsFix) {
  ChildOptions opt;
  opt.drop_net_raw = true;
  ASSERT_TRUE(start_quiet({"-c", "0:exec cat", VETH_PEER_IF}, opt));
  int code = -1;
  ASSERT_OK(child_wait_exit(&server, WAIT_MS, &code));
  EXPECT_EQ(code, 1);
  EXPECT_EQ(server.err, std::string("brantel-server: socket: ") + strerror(EPERM) +
                            ": packet sockets need CAP_NET_RAW (and CAP_NET_ADMIN to set "
                            "interface flags): run as root, or grant them with 'setcap "
                            "cap_net_raw,cap_net_admin+ep " +
                            BRANTEL_SERVER_BIN + "'\n");
}

// With -v, a storm of forged attach/hang-up pairs (each three lines
// unlimited) grows the log by a few lines a second, then says how many it
// left out.
TEST_F(ServerOperator, StormOfPairsCannotFloodTheVerboseLog) {
  ASSERT_TRUE(start_server({{0, "exec cat"}}));
  child_pump(&server, 100);
  const size_t before = server.err.size();
  const long long start = clock_now_ms();
  int pairs = 0;
  for (int tick = 0; tick < 20; tick++) {  // 2 s, 100 pairs every 100 ms
    for (int k = 0; k < 100; k++, pairs++) {
      const uint8_t forged[6] = {0x02, 0x66, 0, static_cast<uint8_t>(pairs >> 8),
                                 static_cast<uint8_t>(pairs), 0x01};
      ASSERT_OK(rawpeer_send(&peer, station_frame(forged, {0x04, 0x00, 0x00, 0x04})));
      ASSERT_OK(rawpeer_send(&peer, station_frame(forged, {0x02, 0x00})));
    }
    child_pump(&server, 1);
    const long long next = start + 100 * (tick + 1);
    while (clock_now_ms() < next) child_pump(&server, static_cast<int>(next - clock_now_ms()));
  }
  // The last pair's lines once the limit lets them through again.
  const uint8_t last[6] = {0x02, 0x66, 0, 0xff, 0xff, 0x01};
  clock_sleep_ms(1500);
  ASSERT_OK(rawpeer_send(&peer, station_frame(last, {0x04, 0x00, 0x00, 0x04})));
  ASSERT_OK(
      child_wait_for(&server, CHILD_STDERR, "console 0: attached 02:66:00:ff:ff:01", WAIT_MS));
  const double seconds = static_cast<double>(clock_now_ms() - start) / 1000.0;
  const size_t grown = server.err.size() - before;
  // Unlimited: 3 lines of about 60 bytes a pair, 360 KB.
  EXPECT_LT(static_cast<double>(grown), 4096.0 * seconds) << server.err.substr(before);
  EXPECT_LT(text_count(server.err, "\n"), 60) << server.err;
  EXPECT_NE(server.err.find("more lines about attaches and hang-ups not logged)"),
            std::string::npos)
      << server.err.substr(before);
  printf("storm: %d pairs in %.1f s; the log grew by %zu bytes\n", pairs, seconds, grown);
}

// Whether a process runs (a zombie does not count).
bool process_runs(pid_t pid) {
  const std::string stat = file_text("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// Each signal that stops the server (SIGHUP too, without a configuration
// file) ends it with status 0, its console's program and its owner's
// session ended with it.
class ServerStopSignal : public ServerOperator, public testing::WithParamInterface<int> {};

TEST_P(ServerStopSignal, EndsServerAndConsoles) {
  ASSERT_TRUE(start_server({{0, "exec sleep 100000"}}));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(server.err, m, std::regex("started \\(pid ([0-9]+)"))) << server.err;
  const pid_t program = std::stoi(m[1]);
  ASSERT_TRUE(process_runs(program));
  ASSERT_OK(rawpeer_send(&peer, station_frame(OWNER, keys_body("x"))));
  ASSERT_OK(child_wait_for(&server, CHILD_STDERR, "attached", WAIT_MS));

  ASSERT_EQ(child_signal(&server, GetParam()), 0);
  int code = -1;
  ASSERT_OK(child_wait_exit(&server, WAIT_MS, &code));
  EXPECT_EQ(code, 0) << child_describe(&server);
  EXPECT_NE(server.err.find("stopped"), std::string::npos) << server.err;
  EXPECT_FALSE(process_runs(program));
}

INSTANTIATE_TEST_SUITE_P(Signals, ServerStopSignal, testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const testing::TestParamInfo<int> &p) {
                           return std::string(sigabbrev_np(p.param));
                         });

}  // namespace
