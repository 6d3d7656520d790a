// Scans that scripts can run: -w SECONDS ends a scan by itself with a status
// that says whether anything answered, needs no standard input, and still
// gives way to CTRL-]; outside a scan it bounds the wait for the interface.
#include "client/frame.h"
#include "plumbing/clock.h"
#include "tests/support/server_fixture.h"

#include <unistd.h>

#include <cstdio>

#include <string>
#include <vector>

namespace {

// Runs brantel with standard input at end of file, as `< /dev/null` gives it,
// until it exits. *elapsed_ms is the time from the start to the exit.
void run_without_input(Child *p, const std::vector<std::string> &args, int *code, long *elapsed_ms,
                       const ChildOptions &opt = ChildOptions()) {
  const long long start = clock_now_ms();
  ASSERT_OK(child_spawn(p, BRANTEL_BIN, args, opt));
  child_close_stdin(p);
  ASSERT_OK(child_wait_exit(p, WAIT_MS, code));
  *elapsed_ms = static_cast<long>(clock_now_ms() - start);
}

using TimedScanServer = ServerSandbox;

// The real server offers two consoles: both are listed, and the scan ends by
// itself after the second, with status 0.
TEST_F(TimedScanServer, ListsBothConsolesAndEndsWithStatusZero) {
  ASSERT_TRUE(start_server({{0, "exec sleep 100000"}, {1, "exec sleep 100000"}}));
  Child scan;
  int code = -1;
  long elapsed = 0;
  run_without_input(&scan, {"-w", "1", VETH_CLIENT_IF, "scan"}, &code, &elapsed);
  EXPECT_EQ(code, 0) << child_describe(&scan);
  std::vector<std::string> lines = text_lines(scan.out);
  ASSERT_EQ(lines.size(), 3u) << scan.out;
  EXPECT_EQ(lines[0], "Scanning for brantels");
  EXPECT_EQ(text_count(scan.out, "Console: 0 02:00:00:00:00:0a\n"), 1) << scan.out;
  EXPECT_EQ(text_count(scan.out, "Console: 1 02:00:00:00:00:0a\n"), 1) << scan.out;
  EXPECT_EQ(scan.err, "") << "end of input is no reason to stop";
  EXPECT_GE(elapsed, 950) << "ended before its deadline";
}

class TimedScan : public PeerTest {};

// Nobody answers: the request still goes out, the scan ends at its
// deadline, and status 1 says that nothing was found. Every form of the
// option does the same.
TEST_F(TimedScan, NoAnswerEndsWithStatusOne) {
  const std::vector<std::vector<std::string>> forms = {
      {"-w", "1"}, {"--wait=0.5"}, {"--wait", "0.5"}, {"-w0.5"}};
  for (const auto &form : forms) {
    SCOPED_TRACE(testing::PrintToString(form));
    std::vector<std::string> args = form;
    args.insert(args.end(), {VETH_CLIENT_IF, "scan"});
    Child scan;
    int code = -1;
    long elapsed = 0;
    run_without_input(&scan, args, &code, &elapsed);
    EXPECT_EQ(code, 1) << child_describe(&scan);
    EXPECT_EQ(scan.out, "Scanning for brantels\n");
    EXPECT_EQ(scan.err, "");
    EXPECT_GE(elapsed, form.back() == "1" ? 950 : 450);
    EthFrame request;
    ASSERT_OK(rawpeer_recv(&peer, &request, WAIT_MS, CONSOLE_ETHERTYPE));
    EXPECT_EQ(hex_text({request.body.begin(), request.body.begin() + 4}),
              hex_text({FRAME_SCAN_REQUEST, 0, 0, 4}));
  }
}

// On a terminal in its normal (line) mode a lone CTRL-] reaches the program
// when the line is pushed out with CTRL-D: the scan ends at once, long before
// its deadline, with the hang-up frame and status 0.
TEST_F(TimedScan, LoneEscapeOnTerminalEndsAtOnce) {
  ChildOptions pty;
  pty.pty = true;
  Child scan;
  ASSERT_OK(child_spawn(&scan, BRANTEL_BIN, {"-w", "30", VETH_CLIENT_IF, "scan"}, pty));
  EthFrame f;
  ASSERT_OK(rawpeer_recv(&peer, &f, WAIT_MS, CONSOLE_ETHERTYPE));
  ASSERT_OK(rawpeer_send(
      &peer, eth_frame(VETH_CLIENT_MAC, VETH_PEER_MAC, CONSOLE_ETHERTYPE, {FRAME_SCAN_REPLY, 4})));
  ASSERT_OK(child_wait_for(&scan, CHILD_STDOUT, "Console: 4 02:00:00:00:00:0a", WAIT_MS));
  ASSERT_OK(child_write(&scan, "\x1d\x04"));
  ASSERT_OK(rawpeer_recv(&peer, &f, WAIT_MS, CONSOLE_ETHERTYPE));
  EXPECT_EQ(hex_text({f.body.begin(), f.body.begin() + 2}), hex_text({FRAME_HANGUP, 0}));
  int code = -1;
  ASSERT_OK(child_wait_exit(&scan, WAIT_MS, &code)) << "well before the deadline";
  EXPECT_EQ(code, 0);
}

// -w in connection mode, for a script that sends a command and reads its
// answer: end of input leaves the connection open for SECONDS, showing what
// the console sends, then the hang-up frees the console and the program
// ends with status 0 and everything written out.
class TimedConnect : public PeerTest {};

TEST_F(TimedConnect, LateAnswerIsCapturedThenHangUp) {
  ASSERT_TRUE(remember_station(VETH_CLIENT_IF, 0, VETH_PEER_MAC));  // it answered before
  Child p;
  ASSERT_OK(child_spawn(&p, BRANTEL_BIN, {"-w", "2", VETH_CLIENT_IF, "0"}));
  ASSERT_TRUE(answer_scan(0));  // the one server offering the console
  ASSERT_OK(child_write(&p, "version\r"));
  child_close_stdin(&p);
  const long long input_ended = clock_now_ms();
  EthFrame f;
  ASSERT_OK(rawpeer_recv(&peer, &f, WAIT_MS, CONSOLE_ETHERTYPE));
  EXPECT_EQ(hex_text({f.body.begin(), f.body.begin() + 12}),
            hex_text({FRAME_CONSOLE_INPUT, 0, 0, 12, 'v', 'e', 'r', 's', 'i', 'o', 'n', '\r'}));
  // The console takes its time to answer: well after the end of input.
  clock_sleep_ms(1000);
  ASSERT_OK(rawpeer_send(&peer, eth_frame(VETH_CLIENT_MAC, VETH_PEER_MAC, CONSOLE_ETHERTYPE,
                                          console_body(FRAME_CONSOLE_OUTPUT, 0, "v1.2\r\n"))));
  ASSERT_OK(rawpeer_recv(&peer, &f, WAIT_MS, CONSOLE_ETHERTYPE));
  EXPECT_EQ(hex_text({f.body.begin(), f.body.begin() + 2}), hex_text({FRAME_HANGUP, 0}));
  int code = -1;
  ASSERT_OK(child_wait_exit(&p, WAIT_MS, &code));
  EXPECT_EQ(code, 0);
  EXPECT_GE(clock_now_ms() - input_ended, 1950) << "hung up before its time";
  EXPECT_EQ(p.out, "v1.2\r\n");
  EXPECT_EQ(p.err, "Use CTRL-] to close connection.\n") << "end of input is no failure here";
}

// The same against the real server, as the manual shows it, the answer
// going to a file: the hang-up frees the console, so another station can
// attach right away instead of being locked out for the idle time.
using TimedConnectServer = ServerSandbox;

TEST_F(TimedConnectServer, AnswerCapturedAndConsoleFreed) {
  ASSERT_TRUE(start_server({{0, "PS1='$ ' exec /bin/sh -i"}}));
  char answer[] = "/tmp/brantel-answer-XXXXXX";
  int fd = mkstemp(answer);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string script = std::string("printf 'echo hi-$((6*7))\\r' | ") + BRANTEL_BIN +
                             " -w 2 " + VETH_CLIENT_IF + " 0 > " + answer;
  Child p;
  ASSERT_OK(child_spawn(&p, "/bin/sh", {"-c", script}));
  int code = -1;
  ASSERT_OK(child_wait_exit(&p, WAIT_MS, &code));
  EXPECT_EQ(code, 0) << child_describe(&p);
  std::string text;
  FILE *in = fopen(answer, "r");
  ASSERT_NE(in, nullptr);
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, in)) > 0) text.append(chunk, n);
  fclose(in);
  unlink(answer);
  EXPECT_NE(text.find("hi-42"), std::string::npos) << text;
  ASSERT_OK(
      child_wait_for(&server, CHILD_STDERR, "console 0: detached 02:00:00:00:00:01", WAIT_MS));

  const uint8_t other[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x77};
  RawPeer station;
  ASSERT_OK(rawpeer_open(&station, VETH_CLIENT_IF));
  ASSERT_OK(rawpeer_send(&station, eth_frame(VETH_PEER_MAC, other, CONSOLE_ETHERTYPE,
                                             console_body(FRAME_CONSOLE_INPUT, 0, "\r"))));
  EXPECT_OK(child_wait_for(&server, CHILD_STDERR, "console 0: attached 02:00:00:00:00:77", WAIT_MS))
      << server.err;
}

// An interface that never comes up: after SECONDS one line on stderr naming
// it, and status 1, in connection mode and in a scan alike. Two ways to
// never come up: the interface does not exist, or it is down and the
// program lacks the right to set it up.
class BringUpDeadline : public SandboxTest {
 protected:
  BringUpDeadline() { make_veth = false; }
};

TEST_F(BringUpDeadline, GivesUpAfterSeconds) {
  const std::vector<std::string> modes[] = {{"-w", "1", VETH_CLIENT_IF},
                                            {"-w", "1.5", VETH_CLIENT_IF, "scan"}};
  for (bool exists : {false, true}) {
    if (exists) {
      VethOptions down;
      down.client_up = false;
      ASSERT_OK(netns_make_veth(down));
    }
    ChildOptions opt;
    opt.drop_net_admin = exists;
    for (const auto &args : modes) {
      SCOPED_TRACE(testing::PrintToString(args) + (exists ? " down, no CAP_NET_ADMIN" : " missing"));
      Child p;
      int code = -1;
      long elapsed = 0;
      run_without_input(&p, args, &code, &elapsed, opt);
      EXPECT_EQ(code, 1) << child_describe(&p);
      std::vector<std::string> lines = text_lines(p.err);
      // A missing interface is named first, with those that are there.
      ASSERT_EQ(lines.size(), exists ? 1u : 2u) << p.err;
      if (!exists) {
        EXPECT_EQ(lines[0], "brantel: no interface named bt0 (interfaces here: none)");
      }
      const std::string seconds = args[1];
      EXPECT_EQ(lines.back(), std::string("brantel: interface ") + VETH_CLIENT_IF +
                                  " did not come up within " + seconds + " seconds");
      EXPECT_GE(text_count(p.out, "Waiting for interface to be available\n"), 1) << p.out;
      EXPECT_GE(elapsed, seconds == "1" ? 950 : 1450);
    }
  }
}

}  // namespace
