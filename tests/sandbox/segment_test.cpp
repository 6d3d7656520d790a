// A segment of three servers that all offer console 0, on a bridge, as a
// user meets it: brantel without a DESTMAC latches onto the server that
// answers first, hangs up the other two and says so in one line, and a
// command typed then runs on that one server alone.
#include "tests/support/proc.h"
#include "tests/support/sandbox.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

constexpr int SERVERS = 3;
const uint8_t SERVER_MAC[SERVERS][6] = {{2, 0, 0, 0, 0x0a, 1}, {2, 0, 0, 0, 0x0b, 1}, {2, 0, 0, 0, 0x0c, 1}};

bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The client end bt0 and one end per server (sv0..sv2) joined by the
// bridge br0 through their peers; each server's shell runs in a directory
// of its own, so what a command does shows on which server it ran.
class Segment : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_OK(netns_ip({"link", "add", "br0", "type", "bridge"}));
    ASSERT_OK(netns_ip({"link", "set", "dev", VETH_PEER_IF, "master", "br0"}));
    char dir_template[] = "/tmp/brantel-segment-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    top = dir_template;
    for (int i = 0; i < SERVERS; i++) {
      VethOptions v;
      v.client_if = "sv" + std::to_string(i);
      v.peer_if = "sv" + std::to_string(i) + "p";
      v.client_mac = SERVER_MAC[i];
      uint8_t port_mac[6] = {2, 0, 0, 0, 0x0f, static_cast<uint8_t>(i)};
      v.peer_mac = port_mac;
      v.client_up = v.peer_up = false;
      ASSERT_OK(netns_make_veth(v));
      ASSERT_OK(netns_ip({"link", "set", "dev", v.peer_if, "master", "br0"}));
      ASSERT_OK(netns_link_set_up(v.peer_if, true));
      const std::string dir = top + "/" + std::to_string(i);
      ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
      ASSERT_OK(child_spawn(
          &server[i], BRANTEL_SERVER_BIN,
          {"-v", "-c", "0:cd " + dir + " && PS1='s" + std::to_string(i) + "$ ' exec /bin/sh -i",
           v.client_if}));
    }
    ASSERT_OK(netns_link_set_up("br0", true));
    for (int i = 0; i < SERVERS; i++) {
      ASSERT_OK(child_wait_for(&server[i], CHILD_STDERR, ": started (pid", WAIT_MS));
      ASSERT_OK(netns_link_wait_running("sv" + std::to_string(i), WAIT_MS));
    }
    ASSERT_OK(netns_link_wait_running(VETH_CLIENT_IF, WAIT_MS));
  }

  void TearDown() override {
    for (Child &s : server) child_signal(&s, SIGTERM);
    for (Child &s : server) (void)child_wait_end(&s, WAIT_MS);
    if (!top.empty()) {
      Child rm;
      if (child_spawn(&rm, "/bin/rm", {"-rf", top}).ok) (void)child_wait_end(&rm, WAIT_MS);
    }
    SandboxTest::TearDown();
  }

  Child server[SERVERS];
  std::string top;
};

TEST_F(Segment, BroadcastConnectReachesOneServerOthersHungUp) {
  ChildOptions opt;
  opt.pty = true;
  opt.stderr_pipe = true;
  Child client;
  ASSERT_OK(child_spawn(&client, BRANTEL_BIN, {VETH_CLIENT_IF, "0"}, opt));
  // The window-size report went to every server; each attaches us and
  // sends its prompt. The first to arrive wins.
  ASSERT_OK(child_wait_for(&client, CHILD_STDERR, "(give DESTMAC to choose)", WAIT_MS));
  std::string line;
  for (const std::string &l : text_lines(client.err))
    if (l.find("answered from") != std::string::npos) line = l;
  int chosen = -1;
  for (int i = 0; i < SERVERS; i++)
    if (line.find("connected to " + mac_text(SERVER_MAC[i]) + ",") != std::string::npos) chosen = i;
  ASSERT_GE(chosen, 0) << line;
  const std::string others[2] = {mac_text(SERVER_MAC[(chosen + 1) % 3]),
                                 mac_text(SERVER_MAC[(chosen + 2) % 3])};
  // The other two in the order they answered.
  const std::string head = "brantel: console 0 answered from 3 stations; connected to " +
                           mac_text(SERVER_MAC[chosen]) + ", hung up on ";
  EXPECT_TRUE(line == head + others[0] + " and " + others[1] + " (give DESTMAC to choose)" ||
              line == head + others[1] + " and " + others[0] + " (give DESTMAC to choose)")
      << client.err;
  // The other two let the session go.
  for (int i = 0; i < SERVERS; i++) {
    if (i == chosen) continue;
    EXPECT_OK(
        child_wait_for(&server[i], CHILD_STDERR, "console 0: detached 02:00:00:00:00:01", WAIT_MS))
        << "server " << i;
  }

  ASSERT_OK(child_write(&client, "touch marker; echo done-$((6*7))\r"));
  ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, "done-42", WAIT_MS));
  const std::string prompt = "s" + std::to_string(chosen) + "$ ";
  EXPECT_NE(client.out.find(prompt), std::string::npos) << client.out;
  for (int i = 0; i < SERVERS; i++)
    EXPECT_EQ(exists(top + "/" + std::to_string(i) + "/marker"), i == chosen) << "server " << i;
  for (int i = 0; i < SERVERS; i++) {
    if (i != chosen) {
      EXPECT_EQ(client.out.find("s" + std::to_string(i) + "$"), std::string::npos);
    }
  }
  EXPECT_EQ(text_count(client.err, "answered from"), 1) << client.err;
  ASSERT_TRUE(brantel_leave(&client, WAIT_MS));
  EXPECT_OK(child_wait_for(&server[chosen], CHILD_STDERR, "console 0: detached 02:00:00:00:00:01",
                           WAIT_MS));
}

// A script that forgets the DESTMAC: its command would run on every
// server. The scan first finds three offering the console, and brantel
// refuses before any key goes out.
TEST_F(Segment, PipedInputWithoutDestinationRefusedBeforeAnyKey) {
  Child script;
  ASSERT_OK(child_spawn(&script, "/bin/sh",
                        {"-c", std::string("printf 'touch marker\\r' | ") + BRANTEL_BIN +
                                   " -w 2 " + VETH_CLIENT_IF + " 0"}));
  int code = -1;
  ASSERT_OK(child_wait_exit(&script, WAIT_MS, &code));
  EXPECT_EQ(code, 1);
  const std::string head = "brantel: console 0 on bt0 is offered by 3 stations (";
  ASSERT_EQ(script.err.rfind(head, 0), 0u) << script.err;
  EXPECT_EQ(text_count(script.err, "\n"), 1) << script.err;
  EXPECT_EQ(script.err.substr(script.err.size() - 16), "): give DESTMAC\n") << script.err;
  for (int i = 0; i < SERVERS; i++)
    EXPECT_NE(script.err.find(mac_text(SERVER_MAC[i])), std::string::npos) << script.err;
  for (Child &s : server) child_pump(&s, 300);
  for (int i = 0; i < SERVERS; i++) {
    EXPECT_FALSE(exists(top + "/" + std::to_string(i) + "/marker")) << "ran on server " << i;
    EXPECT_EQ(server[i].err.find("attached 02:00:00:00:00:01"), std::string::npos) << server[i].err;
  }
}

}  // namespace
