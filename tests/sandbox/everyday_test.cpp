// brantel for everyday console work, on a real pseudo-terminal against the
// test's own station: the command key, consoles above 99 through -c, the
// window size sent again when output comes back after a silence, and the
// session log.
#include "plumbing/clock.h"
#include "tests/support/peer.h"
#include "tests/support/proc.h"
#include "tests/support/sandbox.h"
#include "wire/frame.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {


using Bytes = std::vector<uint8_t>;

class Everyday : public PeerTest {
 protected:
  // Starts brantel on a terminal of 24 rows by 80 columns, its own lines on
  // a pipe apart from the console's bytes.
  void start(const std::vector<std::string> &args) { start_on(&client, args); }
  void start_on(Child *c, const std::vector<std::string> &args) {
    ChildOptions opt = on_pty(24, 80);
    opt.stderr_pipe = true;
    ASSERT_OK(child_spawn(c, BRANTEL_BIN, args, opt));
    ASSERT_OK(child_wait_for(c, CHILD_STDERR, BANNER, WAIT_MS));
  }

  void send_output(uint8_t console, const std::string &payload) {
    ASSERT_OK(rawpeer_send(&peer, eth_frame(VETH_CLIENT_MAC, VETH_PEER_MAC, CONSOLE_ETHERTYPE,
                                            console_body(FRAME_CONSOLE_OUTPUT, console, payload))));
  }

  Child client;
};

// -c 200 selects console 200 on the wire, in every frame, and wins over a
// console word, which is named as the loser.
TEST_F(Everyday, ConsoleAbove99ThroughOption) {
  start({"-c", "200", VETH_CLIENT_IF, "3"});
  EXPECT_NE(client.err.find("brantel: \"3\" ignored: the console is 200 (-c)"), std::string::npos)
      << client.err;
  ASSERT_TRUE(next_frame_is(&peer, {FRAME_WINDOW_SIZE, 200, 24, 80}));
  ASSERT_OK(child_write(&client, "a"));
  ASSERT_TRUE(next_frame_is(&peer, {FRAME_CONSOLE_INPUT, 200, 0, 5, 'a'}));
  send_output(3, "not-ours");
  send_output(200, "ours");
  ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, "ours", WAIT_MS));
  EXPECT_EQ(client.out.find("not-ours"), std::string::npos);
  ASSERT_TRUE(brantel_leave(&client, WAIT_MS));
  ASSERT_TRUE(next_frame_is(&peer, {FRAME_HANGUP, 200}));

  // Anything but 0 to 255 is one line and status 2.
  for (const char *bad : {"256", "-1", "x", ""}) {
    Child p;
    ASSERT_OK(child_spawn(&p, BRANTEL_BIN, {"--console", bad, VETH_CLIENT_IF}));
    int code = -1;
    ASSERT_OK(child_wait_exit(&p, WAIT_MS, &code));
    EXPECT_EQ(code, 2) << bad;
    EXPECT_EQ(p.err, std::string("brantel: bad value for -c/--console: '") + bad +
                         "' (a console number from 0 to 255)\n");
  }
}

// Keys without an answer are said; when output comes back (a server that
// started anew), the window size goes out once more, before anything else.
TEST_F(Everyday, WindowSizeAgainAfterSilence) {
  start({VETH_CLIENT_IF});
  ASSERT_TRUE(next_frame_is(&peer, {FRAME_WINDOW_SIZE, 0, 24, 80}));
  send_output(0, "login: ");
  ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, "login: ", WAIT_MS));
  ASSERT_OK(child_write(&client, "x\r"));
  ASSERT_TRUE(next_frame_is(&peer, {FRAME_CONSOLE_INPUT, 0, 0, 6, 'x', '\r'}));
  ASSERT_OK(child_wait_for(&client, CHILD_STDERR, "no answer from console 0", WAIT_MS));
  send_output(0, "back$ ");
  ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, "back$ ", WAIT_MS));
  ASSERT_TRUE(next_frame_is(&peer, {FRAME_WINDOW_SIZE, 0, 24, 80}));
  // Once only: more output sends no more reports.
  send_output(0, "more");
  ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, "more", WAIT_MS));
  ASSERT_TRUE(brantel_leave(&client, WAIT_MS));
  ASSERT_TRUE(next_frame_is(&peer, {FRAME_HANGUP, 0}));
}

// The command key's commands as the keyboard gives them: in one read, and
// the key and its letter split across two reads. A command line goes to
// standard error; what is to be sent is the next frame, and a command that
// sends nothing is followed by the plain key k.
TEST_F(Everyday, CommandKeyCommands) {
  start({"-e", "^T", VETH_CLIENT_IF});
  ASSERT_OK(child_wait_for(&client, CHILD_STDERR, "brantel: CTRL-T ? lists commands\n", WAIT_MS));
  EXPECT_EQ(client.err.find(BANNER + "\nbrantel: CTRL-T ? lists commands\n"), 0u) << client.err;
  ASSERT_TRUE(next_frame_is(&peer, {FRAME_WINDOW_SIZE, 0, 24, 80}));
  send_output(0, "$ ");
  ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, "$ ", WAIT_MS));
  const struct {
    const char *name;
    std::vector<std::string> reads;
    std::string said;  // on standard error; empty: nothing
    Bytes sent;        // the payload of the next frame
  } cases[] = {
      {"help", {"\x14?"}, "brantel: CTRL-T then: ? commands, . close, ] send CTRL-], CTRL-T send CTRL-T, s status, l log on/off", {'k'}},
      {"status split", {"\x14", "s"}, "brantel: bt0 console 0, station 02:00:00:00:00:0a (first answer), connected 0:00:0", {'k'}},
      {"key twice", {"\x14\x14"}, "", {0x14}},
      {"key twice split", {"\x14", "\x14"}, "", {0x14}},
      {"close key for a brantel further on", {"a\x14]b"}, "", {'a', 0x1d, 'b'}},
      {"unknown letter", {"\x14z"}, "brantel: CTRL-T then:", {'k'}},
      {"no log", {"\x14l"}, "brantel: no session log", {'k'}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const int said_before = text_count(client.err, c.said);
    for (const std::string &r : c.reads) {
      ASSERT_OK(child_write(&client, r));
      clock_sleep_ms(100);  // one read each
    }
    if (!c.said.empty()) {
      ASSERT_OK(child_wait_for(&client, CHILD_STDERR, c.said, WAIT_MS, said_before + 1));
      ASSERT_OK(child_write(&client, "k"));
    }
    Bytes want = {FRAME_CONSOLE_INPUT, 0, 0, static_cast<uint8_t>(4 + c.sent.size())};
    want.insert(want.end(), c.sent.begin(), c.sent.end());
    ASSERT_TRUE(next_frame_is(&peer, want));
  }
  // The key and . hang up and close, as a lone CTRL-] does.
  ASSERT_OK(child_write(&client, "\x14."));
  ASSERT_TRUE(next_frame_is(&peer, {FRAME_HANGUP, 0}));
  int code = -1;
  ASSERT_OK(child_wait_exit(&client, WAIT_MS, &code));
  EXPECT_EQ(code, 0);
  // A lone CTRL-] still closes with the key given.
  Child other;
  ChildOptions opt = on_pty(24, 80);
  opt.stderr_pipe = true;
  ASSERT_OK(child_spawn(&other, BRANTEL_BIN, {"-e", "0x01", VETH_CLIENT_IF}, opt));
  ASSERT_OK(child_wait_for(&other, CHILD_STDERR, "brantel: CTRL-A ? lists commands", WAIT_MS));
  ASSERT_TRUE(next_frame_is(&peer, {FRAME_WINDOW_SIZE, 0, 24, 80}));
  ASSERT_TRUE(brantel_leave(&other, WAIT_MS));
  ASSERT_TRUE(next_frame_is(&peer, {FRAME_HANGUP, 0}));
}

std::string file_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// The session log holds exactly the console bytes the screen got, lines cut
// across frames included, and none of brantel's own lines; with -T each of
// its lines opens with the time, and without the stamps it is the screen's
// bytes again. The command key's l stops and starts it, one line each: what
// came meanwhile is on the screen only. An existing log is appended to; a
// new one is made 0600.
TEST_F(Everyday, SessionLogHoldsTheScreensConsoleBytes) {
  char dir[] = "/tmp/brantel-log-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::regex stamp("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d ");
  for (bool stamped : {false, true}) {
    SCOPED_TRACE(stamped ? "-T" : "plain");
    const std::string path = std::string(dir) + (stamped ? "/stamped.log" : "/plain.log");
    const std::string before = stamped ? "" : "kept\n";
    if (!before.empty()) std::ofstream(path) << before;
    std::vector<std::string> args = {"-e", "^T", "--log=" + path};
    if (stamped) args.push_back("-T");
    args.push_back(VETH_CLIENT_IF);
    Child brantel;
    start_on(&brantel, args);
    ASSERT_TRUE(next_frame_is(&peer, {FRAME_WINDOW_SIZE, 0, 24, 80}));
    send_output(0, "login: ro");
    send_output(0, "ot\r\n$ ");
    send_output(0, "uname\r\nLinux\r\n$ ");
    ASSERT_OK(child_wait_for(&brantel, CHILD_STDOUT, "Linux\r\n$ ", WAIT_MS));
    ASSERT_OK(child_write(&brantel, "\x14s"));  // a line of brantel's own
    ASSERT_OK(child_wait_for(&brantel, CHILD_STDERR, "brantel: bt0 console 0", WAIT_MS));
    ASSERT_OK(child_write(&brantel, "\x14l"));
    ASSERT_OK(child_wait_for(&brantel, CHILD_STDERR, "brantel: session log " + path + " stopped\n", WAIT_MS));
    send_output(0, "unlogged\r\n");
    ASSERT_OK(child_wait_for(&brantel, CHILD_STDOUT, "unlogged\r\n", WAIT_MS));
    ASSERT_OK(child_write(&brantel, "\x14l"));
    ASSERT_OK(child_wait_for(&brantel, CHILD_STDERR,
                             "brantel: session log " + path + " started (appending)\n", WAIT_MS));
    send_output(0, "again\r\n");
    ASSERT_OK(child_wait_for(&brantel, CHILD_STDOUT, "again\r\n", WAIT_MS));
    ASSERT_TRUE(brantel_leave(&brantel, WAIT_MS));
    ASSERT_TRUE(next_frame_is(&peer, {FRAME_HANGUP, 0}));

    std::string screen = brantel.out;
    const size_t cut = screen.find("unlogged\r\n");
    ASSERT_NE(cut, std::string::npos);
    screen.erase(cut, strlen("unlogged\r\n"));
    std::string log = file_text(path);
    ASSERT_EQ(log.compare(0, before.size(), before), 0) << log;
    log.erase(0, before.size());
    EXPECT_EQ(log.find("brantel"), std::string::npos) << log;
    if (stamped) {
      // Every line that begins in the log opens with the stamp: the
      // screen's four before the stop, and the one after the line that
      // went unlogged (in the middle of the log's prompt line, then).
      const std::string bare = std::regex_replace(log, stamp, "");
      EXPECT_EQ(bare, screen) << log;
      EXPECT_EQ(std::distance(std::sregex_iterator(log.begin(), log.end(), stamp),
                              std::sregex_iterator()),
                5) << log;
      struct stat st {};
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    } else {
      EXPECT_EQ(log, screen);
    }
  }
}

}  // namespace
