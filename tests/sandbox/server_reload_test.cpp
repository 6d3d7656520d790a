// brantel-server started with -f and told to read its file again (SIGHUP)
// while stations use its consoles: a console left as it was keeps its
// session, one removed tells its owner and hangs up its shell, one added
// answers a scan, and a broken file changes nothing.
#include "plumbing/clock.h"
#include "tests/support/server_fixture.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

namespace {


class ServerReload : public ServerStation {
 protected:
  std::string path;

  void SetUp() override {
    ServerStation::SetUp();
    char name[] = "/tmp/brantel-reload-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    path = name;
  }
  void TearDown() override {
    ServerSandbox::TearDown();
    unlink(path.c_str());
  }

  void write_file(const std::string &text) {
    std::ofstream f(path, std::ios::trunc);
    f << "interface " << VETH_PEER_IF << "\nverbose\n" << text;
  }

  // Starts the server on the file alone and waits for `programs` starts.
  testing::AssertionResult start(int programs) {
    return server_spawn(&server, {"-f", path}, ": started (pid", programs);
  }

  // SIGHUP, then the reload's line (or its refusal).
  testing::AssertionResult reload(const std::string &line) {
    child_signal(&server, SIGHUP);
    return as_assertion(child_wait_for(&server, CHILD_STDERR, line, WAIT_MS));
  }
};

// The console numbers a scan request answers with.
std::set<int> scan(RawPeer *peer) {
  std::set<int> numbers;
  rawpeer_drain(peer);
  (void)rawpeer_send(peer, station_frame(OWNER, {0, 0, 0, 4}));
  const long long until = clock_now_ms() + 500;
  EthFrame f;
  for (long long left; (left = until - clock_now_ms()) > 0;)
    if (rawpeer_recv(peer, &f, static_cast<int>(left), 0x6811).ok && f.body.size() >= 2 &&
        f.body[0] == 3 && memcmp(f.dst, OWNER, 6) == 0)
      numbers.insert(f.body[1]);
  return numbers;
}

// A reload while the owner of console 0 types: the shell and its variable
// stay, and the owner is sent only its shell's output, no word of ours.
TEST_F(ServerReload, UnchangedConsoleKeepsItsSessionWhileItsOwnerTypes) {
  write_file(std::string("console 0 name=shell program ") + SHELL + "\n");
  ASSERT_TRUE(start(1));
  ASSERT_OK(rawpeer_send(&peer, station_frame(OWNER, keys_body("X=kept42; echo pid=$$\r"))));
  ASSERT_TRUE(hear(&peer, &h, OWNER, "pid=", WAIT_MS, 0));
  ASSERT_TRUE(hear(&peer, &h, OWNER, "$ ", WAIT_MS, 0));

  write_file(std::string("console 0 name=shell program ") + SHELL +
             "\nconsole 1 name=cat program exec cat\n");
  child_signal(&server, SIGHUP);
  // Keys keep coming while the server reloads.
  for (int i = 0; i < 20; i++) {
    ASSERT_OK(rawpeer_send(&peer, station_frame(OWNER, keys_body("echo t" + std::to_string(i) +
                                                                 "\r"))));
    clock_sleep_ms(10);
  }
  ASSERT_OK(child_wait_for(&server, CHILD_STDERR,
                           "reloaded " + path + ": 1 console added (1), 1 unchanged", WAIT_MS));
  ASSERT_OK(rawpeer_send(&peer, station_frame(OWNER, keys_body("echo v=$X\r"))));
  ASSERT_TRUE(hear(&peer, &h, OWNER, "v=kept42", WAIT_MS, 0)) << tail(h.text[mac_text(OWNER)]);
  const std::string &seen = h.text[mac_text(OWNER)];
  EXPECT_NE(seen.find("t19"), std::string::npos);
  EXPECT_EQ(seen.find("[brantel-server"), std::string::npos) << seen;
  EXPECT_EQ(server.err.find("console 0 (shell): exited"), std::string::npos) << server.err;
  EXPECT_EQ(scan(&peer), (std::set<int>{0, 1}));
}

// One reload removes console 3 and adds console 4: 3's owner is told and
// its shell hung up, 4 answers a scan and starts, 0 stays.
TEST_F(ServerReload, ConsoleAddedAndConsoleRemovedInOneReload) {
  write_file(std::string("console 0 program ") + SHELL + "\nconsole 3 name=old-board program " +
             SHELL + "\n");
  ASSERT_TRUE(start(2));
  ASSERT_OK(rawpeer_send(&peer, station_frame(OWNER, keys_body("echo \"p\"\"id=$$:\"\r", 3))));
  ASSERT_TRUE(hear(&peer, &h, OWNER, ":\r\n", WAIT_MS, 3));
  const std::string &seen = h.text[mac_text(OWNER)];
  const size_t at = seen.find("pid=");
  ASSERT_NE(at, std::string::npos) << seen;
  const pid_t shell = static_cast<pid_t>(atoi(seen.c_str() + at + 4));
  ASSERT_GT(shell, 1);
  ASSERT_EQ(kill(shell, 0), 0);

  write_file(std::string("console 0 program ") + SHELL + "\nconsole 4 name=new-board program " +
             SHELL + "\n");
  ASSERT_TRUE(reload("reloaded " + path + ": 1 console added (4), 1 ended (3), 1 unchanged"));
  ASSERT_TRUE(hear(&peer, &h, OWNER,
                   "[brantel-server: console 3 (old-board) is no longer offered here]", WAIT_MS,
                   3));
  const long long until = clock_now_ms() + WAIT_MS;
  while (kill(shell, 0) == 0 && clock_now_ms() < until) clock_sleep_ms(20);
  EXPECT_NE(kill(shell, 0), 0) << "the removed console's shell still runs";
  ASSERT_OK(child_wait_for(&server, CHILD_STDERR, "console 4 (new-board): started", WAIT_MS));
  EXPECT_EQ(scan(&peer), (std::set<int>{0, 4}));
  // Keys for the console gone reach nothing; the new one answers.
  ASSERT_OK(rawpeer_send(&peer, station_frame(OWNER, keys_body("echo new=$((6*7))\r", 4))));
  ASSERT_TRUE(hear(&peer, &h, OWNER, "new=42", WAIT_MS, 4));
}

// A broken line refuses the whole reload: nothing changes, the reason is
// logged with the file and the line.
TEST_F(ServerReload, BrokenFileChangesNothing) {
  write_file(std::string("console 0 program ") + SHELL + "\n");
  ASSERT_TRUE(start(1));
  ASSERT_OK(rawpeer_send(&peer, station_frame(OWNER, keys_body("Y=still\r"))));
  ASSERT_TRUE(hear(&peer, &h, OWNER, "$ ", WAIT_MS, 0));

  write_file(std::string("console 0 program ") + SHELL +
             "\nconsole 5 program exec cat\nconsole 6 progam exec cat\n");
  ASSERT_TRUE(reload(path + ":5: console 6: unknown word 'progam'"));
  ASSERT_OK(child_wait_for(&server, CHILD_STDERR, "reload refused: running as before", WAIT_MS));
  EXPECT_EQ(server.err.find("reloaded"), std::string::npos);
  EXPECT_EQ(server.err.find("console 5"), std::string::npos) << server.err;
  EXPECT_EQ(scan(&peer), (std::set<int>{0}));
  ASSERT_OK(rawpeer_send(&peer, station_frame(OWNER, keys_body("echo y=$Y\r"))));
  ASSERT_TRUE(hear(&peer, &h, OWNER, "y=still", WAIT_MS, 0));
  EXPECT_TRUE(child_running(&server));
}

}  // namespace
