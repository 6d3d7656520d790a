// Start-up of the real brantel inside the sandbox: the command line, the
// interface bring-up and its waiting loop, and the bound packet socket.
#include "brantel_version.h"
#include "tests/support/peer.h"
#include "tests/support/proc.h"
#include "tests/support/sandbox.h"

#include <errno.h>
#include <net/if.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

constexpr int LINES_WAIT_MS = 10000;  // several one-second retries
constexpr uint16_t CONSOLE_TYPE = 0x6811;
const std::string WAITING = "Waiting for interface to be available";
// A server's address: a connection on pipes without one scans first, which
// these tests of the start-up are not about.
const std::string SERVER = "02:00:00:00:00:0a";

ChildOptions on_terminal(bool drop_net_admin) {
  ChildOptions opt;
  opt.pty = true;
  opt.drop_net_admin = drop_net_admin;
  return opt;
}

bool client_is_up() {
  int flags = netns_link_flags(VETH_CLIENT_IF);
  return flags >= 0 && (flags & IFF_UP) != 0;
}

// Every waiting line but the last is followed by a line holding `reason`;
// with an empty reason, by another waiting line (no trace in between).
void expect_waiting_lines_followed_by(const std::string &output, const std::string &reason) {
  std::vector<std::string> lines = text_lines(output);
  std::vector<size_t> waits;
  for (size_t i = 0; i < lines.size(); i++)
    if (lines[i] == WAITING) waits.push_back(i);
  ASSERT_GE(waits.size(), 2u) << output;
  for (size_t k = 0; k + 1 < waits.size(); k++) {
    size_t next = waits[k] + 1;
    if (reason.empty())
      EXPECT_EQ(next, waits[k + 1]) << "line after a waiting line: " << lines[next];
    else
      EXPECT_NE(lines[next].find(reason), std::string::npos)
          << "line after a waiting line: " << lines[next] << "\nwanted the reason: " << reason;
  }
}

// The interface is created down, so a run that gets past the command line
// shows itself by bringing it up.
class Startup : public SandboxTest {
 protected:
  Startup() { veth.client_up = false; }

  // Runs brantel on pipes with stdin closed until it exits.
  void run_to_exit(Child *p, const std::vector<std::string> &args, int *code,
                   const ChildOptions &opt = ChildOptions()) {
    ASSERT_OK(child_spawn(p, BRANTEL_BIN, args, opt));
    child_close_stdin(p);
    ASSERT_OK(child_wait_exit(p, WAIT_MS, code));
  }
};

// The server's version option, like the client's, wins over a bad option.
TEST_F(Startup, ServerVersionPrintsOneLine) {
  Child server;
  int code = -1;
  ASSERT_OK(child_spawn(&server, BRANTEL_SERVER_BIN, {"--version", "-c", "bad"}));
  ASSERT_OK(child_wait_exit(&server, WAIT_MS, &code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(server.out, "brantel-server " BRANTEL_VERSION "\n");
}

class StartupLongName : public SandboxTest {
 protected:
  StartupLongName() { veth.client_if = "abcdefghijklmno"; }
};

// 15 characters is the longest name there is, and it is used whole.
TEST_F(StartupLongName, FifteenCharacterNameIsUsed) {
  Child p;
  ASSERT_OK(child_spawn(&p, BRANTEL_BIN, {veth.client_if, SERVER}));
  child_close_stdin(&p);
  int code = -1;
  ASSERT_OK(child_wait_exit(&p, WAIT_MS, &code));
  EXPECT_EQ(code, 0);
  EXPECT_NE(p.err.find("read() EOF"), std::string::npos) << child_describe(&p);
}

TEST_F(Startup, BringsTheInterfaceUp) {
  ASSERT_FALSE(client_is_up());
  Child p;
  ASSERT_OK(child_spawn(&p, BRANTEL_BIN, {VETH_CLIENT_IF, SERVER}));
  ASSERT_OK(child_wait_for(&p, CHILD_STDERR, BANNER, WAIT_MS));
  EXPECT_TRUE(client_is_up());
  child_close_stdin(&p);
  int code = -1;
  ASSERT_OK(child_wait_exit(&p, WAIT_MS, &code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(p.out.find(WAITING), std::string::npos) << p.out;
}

// Without the right to set flags, an interface that is already up is good
// enough: the run reaches the connection loop, which ends at end of input.
TEST_F(Startup, WithoutNetAdminGoesOnWhenUp) {
  ASSERT_OK(netns_link_set_up(VETH_CLIENT_IF, true));
  ChildOptions opt;
  opt.drop_net_admin = true;
  Child p;
  int code = -1;
  run_to_exit(&p, {VETH_CLIENT_IF, SERVER}, &code, opt);
  EXPECT_EQ(code, 0);
  EXPECT_NE(p.err.find("read() EOF"), std::string::npos) << child_describe(&p);
  EXPECT_EQ(p.out.find(WAITING), std::string::npos) << p.out;
}

// Without the raw-socket privilege the packet socket cannot be opened: the
// system's reason, then a line saying what to grant.
TEST_F(Startup, WithoutNetRawSaysWhatToGrant) {
  ChildOptions opt;
  opt.drop_net_raw = true;
  Child p;
  int code = -1;
  run_to_exit(&p, {VETH_CLIENT_IF}, &code, opt);
  EXPECT_EQ(code, 1);
  std::vector<std::string> lines = text_lines(p.err);
  ASSERT_EQ(lines.size(), 2u) << p.err;
  EXPECT_EQ(lines[0], std::string("socket(): ") + strerror(EPERM));
  EXPECT_NE(lines[1].find("CAP_NET_RAW"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("setcap cap_net_raw,cap_net_admin+ep"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find(BRANTEL_BIN), std::string::npos) << lines[1];
}

// ... but one that is down it cannot bring up: it waits, tracing why, and
// goes on once someone else brings the interface up.
TEST_F(Startup, WithoutNetAdminWaitsWhileDown) {
  Child p;
  ASSERT_OK(child_spawn(&p, BRANTEL_BIN, {VETH_CLIENT_IF, "debug"}, on_terminal(true)));
  const std::string reason = strerror(EPERM);
  ASSERT_OK(child_wait_for(&p, CHILD_STDOUT, WAITING, LINES_WAIT_MS, 3));
  ASSERT_OK(child_wait_for(&p, CHILD_STDOUT, reason, LINES_WAIT_MS, 3));
  ASSERT_TRUE(child_running(&p)) << child_describe(&p);
  EXPECT_FALSE(client_is_up());
  expect_waiting_lines_followed_by(p.out, reason);

  ASSERT_OK(netns_link_set_up(VETH_CLIENT_IF, true));
  EXPECT_OK(child_wait_for(&p, CHILD_STDOUT, BANNER, LINES_WAIT_MS));
}

class StartupNoInterface : public SandboxTest, public testing::WithParamInterface<bool> {
 protected:
  StartupNoInterface() { make_veth = false; }
};

// An interface that does not exist yet is waited for, once a second, not
// reported as missing; when it appears, start-up carries on and brings it
// up. At debug level 1 every waiting line is followed by the system's reason.
TEST_P(StartupNoInterface, WaitsUntilItAppears) {
  bool debug = GetParam();
  std::vector<std::string> args = {VETH_CLIENT_IF};
  if (debug) args.push_back("debug");
  Child p;
  ASSERT_OK(child_spawn(&p, BRANTEL_BIN, args, on_terminal(false)));
  ASSERT_OK(child_wait_for(&p, CHILD_STDOUT, WAITING, LINES_WAIT_MS, 3));
  ASSERT_TRUE(child_running(&p)) << child_describe(&p);
  const std::string reason = strerror(ENODEV);
  if (debug) {
    ASSERT_OK(child_wait_for(&p, CHILD_STDOUT, reason, LINES_WAIT_MS, 3));
    expect_waiting_lines_followed_by(p.out, reason);
  } else {
    expect_waiting_lines_followed_by(p.out, "");
    EXPECT_EQ(p.out.find(reason), std::string::npos) << p.out;
  }

  VethOptions later;
  later.client_up = false;
  ASSERT_OK(netns_make_veth(later));
  ASSERT_OK(child_wait_for(&p, CHILD_STDOUT, BANNER, LINES_WAIT_MS));
  EXPECT_TRUE(client_is_up());
  EXPECT_EQ(p.out.find("no such device"), std::string::npos) << p.out;
}

INSTANTIATE_TEST_SUITE_P(DebugLevel, StartupNoInterface, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &param) {
                           return param.param ? "Debug" : "Quiet";
                         });

class StartupMissing : public SandboxTest {
 protected:
  StartupMissing() { make_veth = false; }
};

// A missing interface is named on stderr with the interfaces that are there
// (loopback left out), once for each set of them, while the waiting line
// goes on once a second on stdout.
TEST_F(StartupMissing, NamedWithThoseThatExist) {
  Child p;
  ASSERT_OK(child_spawn(&p, BRANTEL_BIN, {VETH_CLIENT_IF, SERVER}));
  ASSERT_OK(child_wait_for(&p, CHILD_STDOUT, WAITING, LINES_WAIT_MS, 2));
  EXPECT_EQ(p.err, "brantel: no interface named bt0 (interfaces here: none)\n");

  VethOptions other;
  other.client_if = "bt9";
  other.client_up = false;
  ASSERT_OK(netns_make_veth(other));
  ASSERT_OK(child_wait_for(&p, CHILD_STDERR, "bt9", LINES_WAIT_MS));
  const int waited = text_count(p.out, WAITING + "\n");
  ASSERT_OK(child_wait_for(&p, CHILD_STDOUT, WAITING, LINES_WAIT_MS, waited + 2));
  std::vector<std::string> lines = text_lines(p.err);
  ASSERT_EQ(lines.size(), 2u) << p.err;
  EXPECT_TRUE(lines[1] == "brantel: no interface named bt0 (interfaces here: bt9, bp0)" ||
              lines[1] == "brantel: no interface named bt0 (interfaces here: bp0, bt9)")
      << lines[1];

  ASSERT_OK(netns_ip({"link", "set", "dev", "bt9", "name", VETH_CLIENT_IF}));
  ASSERT_OK(child_wait_for(&p, CHILD_STDERR, BANNER, LINES_WAIT_MS));
  EXPECT_EQ(text_count(p.err, "no interface named"), 2) << p.err;
}

// Once start-up is done the socket is bound: console output the peer sends
// to the client's address comes out on stdout.
TEST_F(Startup, BoundSocketReceivesConsoleOutput) {
  RawPeer peer;
  ASSERT_OK(rawpeer_open(&peer, VETH_PEER_IF));
  Child p;
  ASSERT_OK(child_spawn(&p, BRANTEL_BIN, {VETH_CLIENT_IF, mac_text(VETH_PEER_MAC)}));
  ASSERT_OK(child_wait_for(&p, CHILD_STDERR, BANNER, WAIT_MS));
  ASSERT_OK(netns_link_wait_running(VETH_PEER_IF, WAIT_MS));

  const std::string text = "login: ";
  ASSERT_OK(rawpeer_send(
      &peer, eth_frame(VETH_CLIENT_MAC, VETH_PEER_MAC, CONSOLE_TYPE, console_body(1, 0, text))));
  ASSERT_OK(child_wait_for(&p, CHILD_STDOUT, text, WAIT_MS));
  child_close_stdin(&p);
  int code = -1;
  ASSERT_OK(child_wait_exit(&p, WAIT_MS, &code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(p.out, text);
}

}  // namespace
