// The user is told what happened: keys without an answer, a console already
// in use by another brantel on this host, forged stations that answer, and
// brantel's own lines and its end at the left margin of the terminal. And a
// stop that cannot happen leaves the terminal raw whichever terminal
// standard input is.
#include "plumbing/clock.h"
#include "tests/support/peer.h"
#include "tests/support/proc.h"
#include "tests/support/sandbox.h"
#include "wire/frame.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace {


// On a terminal, with what brantel reports kept apart on a pipe.
ChildOptions on_pty_stderr_apart(void) {
  ChildOptions opt = on_pty();
  opt.stderr_pipe = true;
  return opt;
}

class Told : public PeerTest {
 protected:
  void send_output(const uint8_t from[6], const std::string &payload) {
    ASSERT_OK(rawpeer_send(&peer, eth_frame(VETH_CLIENT_MAC, from, CONSOLE_ETHERTYPE,
                                            console_body(FRAME_CONSOLE_OUTPUT, 0, payload))));
  }

  // Waits for the next frame of the console EtherType of this type.
  testing::AssertionResult next_of_type(uint8_t type, EthFrame *f) {
    long long until = clock_now_ms() + WAIT_MS;
    while (clock_now_ms() < until) {
      testing::AssertionResult r = as_assertion(rawpeer_recv(&peer, f, WAIT_MS, CONSOLE_ETHERTYPE));
      if (!r) return r;
      if (!f->body.empty() && f->body[0] == type) return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "no frame of type " << int(type);
  }
};

// Keys to a console nobody answers for: one line 2 s after the first key,
// and with -w the end says it again with status 1.
TEST_F(Told, NoAnswerIsSaidAndEndsWithStatusOne) {
  Child p;
  ASSERT_OK(child_spawn(&p, BRANTEL_BIN, {"-w", "3", VETH_CLIENT_IF, "7", "02:00:00:00:00:0b"}));
  const long long start = clock_now_ms();
  ASSERT_OK(child_write(&p, "version\r"));
  ASSERT_OK(child_write(&p, "again\r"));
  child_close_stdin(&p);
  const std::string line =
      "brantel: no answer from console 7 of 02:00:00:00:00:0b on bt0 (it does not offer it, or it "
      "is busy or stopped, or gone; \"brantel bt0 scan\" lists what answers)\n";
  ASSERT_OK(child_wait_for(&p, CHILD_STDERR, line, WAIT_MS));
  const long long said = clock_now_ms() - start;
  EXPECT_GE(said, 1900);
  int code = -1;
  ASSERT_OK(child_wait_exit(&p, WAIT_MS, &code));
  EXPECT_EQ(code, 1);
  EXPECT_EQ(text_count(p.err, line), 1) << "said once: " << p.err;
  EXPECT_EQ(p.err, BANNER + "\n" + line);
}

// A second brantel on the same interface for the same console of the same
// station is refused, naming the first's process; the first keeps working;
// two clients of two different servers run side by side; after the first
// is killed (SIGKILL, nothing cleaned up) the next one starts.
TEST_F(Told, SecondClientOfOneConsoleRefused) {
  Child first;
  ASSERT_OK(child_spawn(&first, BRANTEL_BIN, {VETH_CLIENT_IF, "0"}));
  ASSERT_TRUE(answer_scan(0));
  ASSERT_OK(child_wait_for(&first, CHILD_STDERR, BANNER, WAIT_MS));
  const std::string in_use = "brantel: console 0 on bt0 is already in use on this host by process " +
                             std::to_string(first.pid) + " (to any station)\n";
  const std::vector<std::vector<std::string>> refused = {
      {VETH_CLIENT_IF, "0"}, {VETH_CLIENT_IF, "02:00:00:00:00:0a"},  // one station of "any"
  };
  for (const auto &args : refused) {
    SCOPED_TRACE(testing::PrintToString(args));
    Child second;
    ASSERT_OK(child_spawn(&second, BRANTEL_BIN, args));
    int code = -1;
    ASSERT_OK(child_wait_exit(&second, WAIT_MS, &code));
    EXPECT_EQ(code, 1);
    EXPECT_EQ(second.err, in_use);
  }
  // Another console, and a scan, are no conflict.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{VETH_CLIENT_IF, "1"}, {"-w", "0.2", VETH_CLIENT_IF, "scan"}}) {
    Child other;
    ASSERT_OK(child_spawn(&other, BRANTEL_BIN, args));
    child_close_stdin(&other);
    int code = -1;
    ASSERT_OK(child_wait_exit(&other, WAIT_MS, &code));
    EXPECT_EQ(other.err.find("in use"), std::string::npos) << other.err;
  }
  // The first one was not disturbed.
  ASSERT_OK(child_write(&first, "k"));
  EthFrame f;
  ASSERT_TRUE(next_of_type(FRAME_CONSOLE_INPUT, &f));
  EXPECT_EQ(f.body[4], 'k');

  child_kill(&first);
  Child third;
  ASSERT_OK(child_spawn(&third, BRANTEL_BIN, {VETH_CLIENT_IF, "0", "02:00:00:00:00:0a"}));
  ASSERT_OK(child_wait_for(&third, CHILD_STDERR, BANNER, WAIT_MS));
  Child fourth;  // another server's console 0, beside it
  ASSERT_OK(child_spawn(&fourth, BRANTEL_BIN, {VETH_CLIENT_IF, "0", "02:00:00:00:00:0b"}));
  ASSERT_OK(child_wait_for(&fourth, CHILD_STDERR, BANNER, WAIT_MS));
  Child fifth;  // but not to any station while those run
  ASSERT_OK(child_spawn(&fifth, BRANTEL_BIN, {VETH_CLIENT_IF, "0"}));
  int code = -1;
  ASSERT_OK(child_wait_exit(&fifth, WAIT_MS, &code));
  EXPECT_EQ(code, 1);
  EXPECT_NE(fifth.err.find("brantel: console 0 on bt0 is already in use on this host by process "),
            std::string::npos)
      << fifth.err;
  EXPECT_TRUE(child_running(&third) && child_running(&fourth));
}

// An unprivileged process squats the claims of console 0 (the name for any
// station and a station's): root's brantel names it in one warning line and
// runs all the same.
TEST_F(Told, SquattedClaimIgnored) {
  if (access("/usr/bin/setpriv", X_OK) != 0 || access("/usr/bin/python3", X_OK) != 0)
    GTEST_SKIP() << "setpriv or python3 is not installed";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the squatter as another user";
  Child squatter;
  const std::string script =
      "import socket, sys, time\n"
      "held = []\n"
      "for name in ['brantel/bt0/0/any', 'brantel/bt0/0/02:00:00:00:00:0a']:\n"
      "    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
      "    s.bind('\\0' + name)\n"
      "    s.listen(4096)\n"
      "    held.append(s)\n"
      "print('squatting', flush=True)\n"
      "time.sleep(60)\n";
  ASSERT_OK(child_spawn(&squatter, "/usr/bin/setpriv",
                        {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3",
                         "-c", script}));
  ASSERT_OK(child_wait_for(&squatter, CHILD_STDOUT, "squatting", WAIT_MS));
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{VETH_CLIENT_IF, "0", "02:00:00:00:00:0a"},
        std::vector<std::string>{VETH_CLIENT_IF, "0"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    Child client;
    ASSERT_OK(child_spawn(&client, BRANTEL_BIN, args, on_pty_stderr_apart()));
    ASSERT_OK(child_wait_for(&client, CHILD_STDERR, BANNER, WAIT_MS));
    const std::vector<std::string> lines = text_lines(client.err);
    ASSERT_EQ(lines.size(), 2u) << client.err;
    EXPECT_EQ(lines[0].rfind("brantel: WARNING: console 0 on bt0: the claim brantel/bt0/0/", 0), 0u)
        << lines[0];
    EXPECT_NE(lines[0].find("held by process " + std::to_string(squatter.pid) + " (uid 65534, "),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("which is not brantel; ignored"), std::string::npos) << lines[0];
    // A second real brantel is still refused while this one runs.
    Child second;
    ASSERT_OK(child_spawn(&second, BRANTEL_BIN, {VETH_CLIENT_IF, "0", "02:00:00:00:00:0a"}));
    int code = -1;
    ASSERT_OK(child_wait_exit(&second, WAIT_MS, &code));
    EXPECT_EQ(code, 1);
    EXPECT_NE(second.err.find("is already in use on this host by process " +
                              std::to_string(client.pid)),
              std::string::npos)
        << second.err;
    ASSERT_OK(child_write(&client, "\x1d"));
    ASSERT_OK(child_wait_end(&client, WAIT_MS));
  }
}

// Stations that forge source addresses answer for our console after the
// real one: each gets one hang-up at most, a bounded number in all, a line
// or two say so, and the real station's output goes on.
TEST_F(Told, ForgedAnswersGetBoundedHangUps) {
  Child client;
  ASSERT_OK(child_spawn(&client, BRANTEL_BIN, {VETH_CLIENT_IF, "0"}, on_pty_stderr_apart()));
  ASSERT_OK(child_wait_for(&client, CHILD_STDERR, BANNER, WAIT_MS));
  send_output(VETH_PEER_MAC, "real\r\n");
  ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, "real", WAIT_MS));
  for (int round = 0; round < 2; round++) {
    for (int i = 0; i < 300; i++) {
      const uint8_t forged[6] = {2, 0x66, 0, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
      send_output(forged, "forged\r\n");
    }
  }
  send_output(VETH_PEER_MAC, "still-real\r\n");
  ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, "still-real", WAIT_MS));
  child_pump(&client, 500);
  int hang_ups = 0;
  EthFrame f;
  while (rawpeer_recv(&peer, &f, 200, CONSOLE_ETHERTYPE).ok) {
    if (f.body[0] != FRAME_HANGUP) continue;
    hang_ups++;
    EXPECT_EQ(f.dst[1], 0x66) << "a hang-up for a forged station goes to it alone";
  }
  EXPECT_GT(hang_ups, 0);
  EXPECT_LE(hang_ups, 32);
  EXPECT_EQ(client.out.find("forged"), std::string::npos) << "their output is never shown";
  EXPECT_LE(text_count(client.err, "\n"), 3) << client.err;
  EXPECT_NE(client.err.find("connected to 02:00:00:00:00:0a"), std::string::npos) << client.err;
  ASSERT_OK(child_write(&client, "\x1d"));
  ASSERT_TRUE(next_of_type(FRAME_HANGUP, &f));
  EXPECT_EQ(mac_text(f.dst), mac_text(VETH_PEER_MAC)) << "the close goes to our station alone";
}

// Stations that answer after the one we latched onto are hung up however
// late they answer, without debug, at most once a second each, and named.
TEST_F(Told, LateAnswerHungUpWithoutDebug) {
  const uint8_t prompt[6] = {2, 0x77, 0, 0, 0, 1};
  const uint8_t late[6] = {2, 0x77, 0, 0, 0, 2};
  Child client;
  ASSERT_OK(child_spawn(&client, BRANTEL_BIN, {VETH_CLIENT_IF, "0"}, on_pty_stderr_apart()));
  ASSERT_OK(child_wait_for(&client, CHILD_STDERR, BANNER, WAIT_MS));
  send_output(VETH_PEER_MAC, "real\r\n");
  send_output(prompt, "prompt\r\n");
  ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, "real", WAIT_MS));
  EthFrame f;
  ASSERT_TRUE(next_of_type(FRAME_HANGUP, &f));
  EXPECT_EQ(mac_text(f.dst), mac_text(prompt));
  // Long settled: a station that answers now is heard and hung up all the same.
  child_pump(&client, 1500);
  while (rawpeer_recv(&peer, &f, 100, CONSOLE_ETHERTYPE).ok) {
  }
  for (int i = 0; i < 20; i++) send_output(late, "late\r\n");
  send_output(VETH_PEER_MAC, "still-real\r\n");
  ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, "still-real", WAIT_MS));
  ASSERT_OK(child_wait_for(&client, CHILD_STDERR, "also answered from " + mac_text(late), WAIT_MS));
  int to_late = 0;
  while (rawpeer_recv(&peer, &f, 300, CONSOLE_ETHERTYPE).ok)
    if (f.body[0] == FRAME_HANGUP && mac_text(f.dst) == mac_text(late)) to_late++;
  EXPECT_EQ(to_late, 1) << "twenty frames within a second: one hang-up";
  // A second on, it answers again: hung up again, and not named again.
  clock_sleep_ms(1000);
  send_output(late, "late\r\n");
  ASSERT_TRUE(next_of_type(FRAME_HANGUP, &f));
  EXPECT_EQ(mac_text(f.dst), mac_text(late));
  child_pump(&client, 300);
  EXPECT_EQ(text_count(client.err, mac_text(late)), 1) << client.err;
  EXPECT_EQ(client.out.find("late"), std::string::npos);
  EXPECT_EQ(client.out.find("prompt"), std::string::npos);
  ASSERT_OK(child_write(&client, "\x1d"));
  ASSERT_OK(child_wait_end(&client, WAIT_MS));
}

// A station that sends console output to a script's brantel before it asked
// anything does not capture it: the scan finds the one server offering the
// console, the script's keys go there alone, and the forged output is never
// shown.
TEST_F(Told, UnaskedOutputDoesNotCapture) {
  const uint8_t forged[6] = {2, 0, 0, 0, 0, 0x66};
  Child client;
  ASSERT_OK(child_spawn(&client, BRANTEL_BIN, {"-w", "1", VETH_CLIENT_IF, "0"}));
  EthFrame f;
  ASSERT_TRUE(next_of_type(FRAME_SCAN_REQUEST, &f));
  for (int i = 0; i < 5; i++) send_output(forged, "Password: ");
  ASSERT_OK(rawpeer_send(&peer, eth_frame(VETH_CLIENT_MAC, VETH_PEER_MAC, CONSOLE_ETHERTYPE,
                                          {FRAME_SCAN_REPLY, 0})));
  ASSERT_OK(child_wait_for(&client, CHILD_STDERR, BANNER, WAIT_MS));
  for (int i = 0; i < 5; i++) send_output(forged, "Password: ");
  clock_sleep_ms(100);
  ASSERT_OK(child_write(&client, "hunter2\r"));
  child_close_stdin(&client);
  ASSERT_TRUE(next_of_type(FRAME_CONSOLE_INPUT, &f));
  EXPECT_EQ(mac_text(f.dst), mac_text(VETH_PEER_MAC)) << "captured";
  send_output(VETH_PEER_MAC, "ok\r\n");
  int code = -1;
  ASSERT_OK(child_wait_exit(&client, WAIT_MS, &code));
  EXPECT_EQ(code, 0) << child_describe(&client);
  EXPECT_EQ(client.out, "ok\r\n");
}

// A forged key frame in our name makes another server send us its "in
// use" notice before our own server answers: the notice is shown, but the
// session stays free for the answer, and keys go to the one that answered.
TEST_F(Told, ReflectedNoticeDoesNotLatch) {
  const uint8_t refusing[6] = {2, 0, 0, 0, 0, 0x0c};
  Child client;
  ASSERT_OK(child_spawn(&client, BRANTEL_BIN, {VETH_CLIENT_IF, "0"}, on_pty_stderr_apart()));
  EthFrame f;
  ASSERT_TRUE(next_of_type(FRAME_WINDOW_SIZE, &f));
  const std::string notice =
      "\r\n[brantel-server: console 0 is in use by 02:00:00:00:00:66 since 10:00:00]\r\n";
  send_output(refusing, notice);
  ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, notice, WAIT_MS));
  send_output(VETH_PEER_MAC, "login: ");
  ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, "login: ", WAIT_MS));
  ASSERT_OK(child_write(&client, "root\r"));
  ASSERT_TRUE(next_of_type(FRAME_CONSOLE_INPUT, &f));
  EXPECT_EQ(mac_text(f.dst), mac_text(VETH_PEER_MAC)) << "latched onto the notice's sender";
  EXPECT_EQ(client.err.find("hung up on"), std::string::npos) << client.err;
  ASSERT_OK(child_write(&client, "\x1d"));
  ASSERT_OK(child_wait_end(&client, WAIT_MS));
}

// On a terminal brantel's own lines start at the left margin and its end
// leaves the cursor there; into a file the console's bytes stay as sent.
TEST_F(Told, OwnLinesAndTheEndAtTheLeftMargin) {
  Child client;  // one terminal for both streams, as a user has it
  ASSERT_OK(child_spawn(&client, BRANTEL_BIN, {VETH_CLIENT_IF, "0"}, on_pty()));
  ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, BANNER, WAIT_MS));
  send_output(VETH_PEER_MAC, "host$ ");
  ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, "host$ ", WAIT_MS));
  const uint8_t other[6] = {2, 0, 0, 0, 0, 0x0b};
  send_output(other, "other$ ");  // a second server answers: a line of ours
  ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, "(give DESTMAC to choose)", WAIT_MS));
  EXPECT_NE(client.out.find("host$ \r\nbrantel: console 0 answered from 2 stations"),
            std::string::npos)
      << client.out;
  send_output(VETH_PEER_MAC, "host$ ");
  ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, "host$ ", WAIT_MS, 2));
  ASSERT_OK(child_write(&client, "\x1d"));
  int code = -1;
  ASSERT_OK(child_wait_exit(&client, WAIT_MS, &code));
  EXPECT_EQ(code, 0);
  // The line is ended while the terminal is still raw: CR LF as written,
  // no carriage return of the terminal's own in front.
  const std::string end = client.out.substr(client.out.rfind("host$ ") + 6);
  EXPECT_EQ(end, "\r\n") << client.out;

  // Into a file: the bytes as sent, no line end added.
  char path[] = "/tmp/brantel-margin-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  Child piped;
  ASSERT_OK(
      child_spawn(&piped, "/bin/sh",
                  {"-c", std::string(BRANTEL_BIN) + " -w 1 bt0 0 " + mac_text(VETH_PEER_MAC) + " > " + path}));
  ASSERT_OK(child_wait_for(&piped, CHILD_STDERR, BANNER, WAIT_MS));
  send_output(VETH_PEER_MAC, "file$ ");
  clock_sleep_ms(200);
  child_close_stdin(&piped);
  ASSERT_OK(child_wait_exit(&piped, WAIT_MS, &code));
  EXPECT_EQ(code, 0) << child_describe(&piped);
  const std::string text = file_text(path);
  unlink(path);
  EXPECT_EQ(text, "file$ ");
}

// setsid: standard input is a terminal but not brantel's controlling
// terminal, and its process group is orphaned, so a stop cannot happen.
// The terminal stays raw, and a lone CTRL-] still closes with status 0.
TEST_F(Told, StopOffTheControllingTerminalStaysRaw) {
  ChildOptions opt = on_pty_stderr_apart();
  Child wrapper;  // setsid --wait: its status is brantel's
  ASSERT_OK(child_spawn(&wrapper, "/usr/bin/setsid", {"--wait", BRANTEL_BIN, VETH_CLIENT_IF}, opt));
  ASSERT_OK(child_wait_for(&wrapper, CHILD_STDERR, BANNER, WAIT_MS));
  pid_t brantel = -1;
  {
    std::ifstream children("/proc/" + std::to_string(wrapper.pid) + "/task/" +
                           std::to_string(wrapper.pid) + "/children");
    children >> brantel;
  }
  ASSERT_GT(brantel, 0);
  ASSERT_NE(getsid(brantel), wrapper.pid) << "brantel must lead a session of its own";
  const int slave = open(ptsname(wrapper.out_fd), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  ASSERT_EQ(kill(brantel, SIGTSTP), 0);
  // A key after the stop was served shows the loop runs on.
  clock_sleep_ms(200);
  ASSERT_OK(child_write(&wrapper, "k"));
  EthFrame f;
  ASSERT_TRUE(next_of_type(FRAME_CONSOLE_INPUT, &f));
  termios t;
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  close(slave);
  EXPECT_FALSE(t.c_lflag & (ICANON | ISIG | ECHO)) << "cooked after a stop that did not happen";
  ASSERT_OK(child_write(&wrapper, "\x1d"));
  ASSERT_TRUE(next_of_type(FRAME_HANGUP, &f));
  int code = -1;
  ASSERT_OK(child_wait_exit(&wrapper, WAIT_MS, &code));
  EXPECT_EQ(code, 0);
}

}  // namespace
