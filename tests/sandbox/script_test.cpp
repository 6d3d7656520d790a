// brantel in scripts (-w, input from a pipe) against the test's own
// station: what counts as an answer, and --until ending a connection as
// soon as its text came, or at the deadline without it.
#include "plumbing/clock.h"
#include "tests/support/peer.h"
#include "tests/support/proc.h"
#include "tests/support/sandbox.h"
#include "wire/frame.h"

#include <string>
#include <vector>

namespace {


class Script : public PeerTest {
 protected:
  // Starts brantel on pipes, addressed to the peer (no scan first).
  void start(Child *client, std::vector<std::string> args) {
    args.push_back(VETH_CLIENT_IF);
    args.push_back("0");
    args.push_back(mac_text(VETH_PEER_MAC));
    ASSERT_OK(child_spawn(client, BRANTEL_BIN, args));
  }

  // Waits for the script's keys, the first console-input frame.
  testing::AssertionResult keys_arrive(void) {
    const long long until = clock_now_ms() + WAIT_MS;
    EthFrame f;
    while (clock_now_ms() < until) {
      testing::AssertionResult r = as_assertion(rawpeer_recv(&peer, &f, WAIT_MS, CONSOLE_ETHERTYPE));
      if (!r) return r;
      if (!f.body.empty() && f.body[0] == FRAME_CONSOLE_INPUT) return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "no keys";
  }

  void send_output(const std::string &payload) {
    ASSERT_OK(rawpeer_send(&peer, eth_frame(VETH_CLIENT_MAC, VETH_PEER_MAC, CONSOLE_ETHERTYPE,
                                            console_body(FRAME_CONSOLE_OUTPUT, 0, payload))));
  }
};

// A server that only refuses (its notice, split over two frames) gave no
// answer: status 1 and one line that says so, the notice itself shown.
// The same notice followed by the console's own output is an answer.
TEST_F(Script, NoticesAloneAreNoAnswer) {
  const std::string notice = "\r\n[brantel-server: console 0 is in use by 02:00:00:00:00:66]\r\n";
  for (bool then_output : {false, true}) {
    SCOPED_TRACE(then_output ? "notice, then output" : "notice only");
    Child client;
    start(&client, {"-w", "0.5"});
    ASSERT_OK(child_write(&client, "x\r"));
    child_close_stdin(&client);
    ASSERT_TRUE(keys_arrive());
    send_output(notice.substr(0, 9));
    send_output(notice.substr(9));
    if (then_output) send_output("x\r\n$ ");
    int code = -1;
    ASSERT_OK(child_wait_exit(&client, WAIT_MS, &code));
    EXPECT_EQ(client.out, notice + (then_output ? "x\r\n$ " : ""));
    if (then_output) {
      EXPECT_EQ(code, 0) << child_describe(&client);
      EXPECT_EQ(client.err, BANNER_LF);
    } else {
      EXPECT_EQ(code, 1) << child_describe(&client);
      EXPECT_EQ(client.err, BANNER_LF + "brantel: no answer from console 0 on " + VETH_CLIENT_IF +
                            ", only the server's notices\n");
    }
  }
}

// --until ends the connection as soon as its text came, split over frames,
// long before the -w time: hang-up, everything shown, status 0. Without
// it, at the deadline: status 1 and one line naming the text.
TEST_F(Script, UntilEndsAsSoonAsTheTextCame) {
  Child client;
  // A value's leading backslash is the option scanner's (it lets a value
  // begin with a dash): an escape there is written with two.
  start(&client, {"-w", "30", "-u", "\\\\r\\n$ "});
  ASSERT_OK(child_write(&client, "version\r"));
  child_close_stdin(&client);
  ASSERT_TRUE(keys_arrive());
  const long long start_ms = clock_now_ms();
  send_output("version\r\nbrantel 0.2.0\r");
  send_output("\n$");
  send_output(" ");
  int code = -1;
  ASSERT_OK(child_wait_exit(&client, WAIT_MS, &code));
  EXPECT_LT(clock_now_ms() - start_ms, 30000 / 2) << "waited for the deadline";
  EXPECT_EQ(code, 0) << child_describe(&client);
  EXPECT_EQ(client.out, "version\r\nbrantel 0.2.0\r\n$ ");
  EXPECT_EQ(client.err, BANNER_LF);
  EthFrame f;
  ASSERT_OK(rawpeer_recv(&peer, &f, WAIT_MS, CONSOLE_ETHERTYPE));
  EXPECT_EQ(f.body[0], FRAME_HANGUP);
}

TEST_F(Script, UntilNeverCameEndsAtTheDeadline) {
  Child client;
  start(&client, {"-w", "0.5", "--until=\\\\x24 "});
  ASSERT_OK(child_write(&client, "version\r"));
  child_close_stdin(&client);
  ASSERT_TRUE(keys_arrive());
  send_output("version\r\nbrantel 0.2.0\r\n$");
  int code = -1;
  ASSERT_OK(child_wait_exit(&client, WAIT_MS, &code));
  EXPECT_EQ(code, 1) << child_describe(&client);
  EXPECT_EQ(client.out, "version\r\nbrantel 0.2.0\r\n$");
  EXPECT_EQ(client.err, BANNER_LF + "brantel: \"$ \" never came within 0.5 seconds of the end of input\n");
}

}  // namespace
