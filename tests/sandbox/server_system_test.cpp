// brantel against brantel-server, as a person would use them.
#include "tests/support/server_fixture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {


// Connects brantel to a console on a terminal and waits for its banner.
testing::AssertionResult connect(Child *client, int console, unsigned short rows = 30,
                                 unsigned short cols = 100) {
  testing::AssertionResult r = as_assertion(child_spawn(
      client, BRANTEL_BIN, {VETH_CLIENT_IF, std::to_string(console)}, on_pty(rows, cols)));
  if (!r) return r;
  return as_assertion(
      child_wait_for(client, CHILD_STDOUT, BANNER, WAIT_MS));
}

using ServerSystem = ServerSandbox;

TEST_F(ServerSystem, ScanListsBothConsolesWithTheServersAddress) {
  ASSERT_TRUE(start_server({{0, SHELL}, {1, "exec sleep 100000"}}));
  Child scan;
  ASSERT_OK(child_spawn(&scan, BRANTEL_BIN, {VETH_CLIENT_IF, "scan"}));
  ASSERT_OK(child_wait_for(&scan, CHILD_STDOUT, "Console: 0 02:00:00:00:00:0a\n", WAIT_MS));
  ASSERT_OK(child_wait_for(&scan, CHILD_STDOUT, "Console: 1 02:00:00:00:00:0a\n", WAIT_MS));
  child_kill(&scan);
  EXPECT_EQ(text_count(scan.out, "Console: "), 2) << scan.out;
}

// A typed command's output comes back, the window size reaches the remote
// terminal, and on a console that keeps its program across hang-ups a
// second connection after CTRL-] finds the same shell.
TEST_F(ServerSystem, ShellSessionWindowSizeAndReconnectToAKeptConsole) {
  ASSERT_TRUE(start_server({{0, SHELL, true}}));
  Child first;
  ASSERT_TRUE(connect(&first, 0, 30, 100));
  ASSERT_OK(child_write(&first, "kept=still-here; echo mark-$((6*7))\r"));
  ASSERT_OK(child_wait_for(&first, CHILD_STDOUT, "mark-42", WAIT_MS));

  ASSERT_OK(child_write(&first, "stty size\r"));
  ASSERT_OK(child_wait_for(&first, CHILD_STDOUT, "30 100", WAIT_MS));

  // The report races with the typed command; ask again until it shows.
  ASSERT_OK(child_set_winsize(&first, 50, 120));
  bool resized = false;
  for (int attempt = 1; attempt <= 5 && !resized; attempt++) {
    ASSERT_OK(child_write(&first, "stty size\r"));
    resized = as_assertion(child_wait_for(&first, CHILD_STDOUT, "50 120", 1000));
  }
  EXPECT_TRUE(resized) << first.out;

  ASSERT_TRUE(brantel_leave(&first, WAIT_MS));
  ASSERT_OK(
      child_wait_for(&server, CHILD_STDERR, "console 0: detached 02:00:00:00:00:01", WAIT_MS));

  Child second;
  ASSERT_TRUE(connect(&second, 0));
  ASSERT_OK(child_write(&second, "echo value-$kept\r"));
  ASSERT_OK(child_wait_for(&second, CHILD_STDOUT, "value-still-here", WAIT_MS));
  ASSERT_TRUE(brantel_leave(&second, WAIT_MS));
  EXPECT_EQ(text_count(server.err, "console 0: started"), 1) << server.err;
}

// What a kept program writes while nobody is attached reaches the next
// station.
TEST_F(ServerSystem, OutputWhileDetachedIsKeptForTheNextConnection) {
  char flag[] = "/tmp/brantel-server-test-XXXXXX";
  int fd = mkstemp(flag);
  ASSERT_GE(fd, 0);
  close(fd);
  unlink(flag);
  ASSERT_TRUE(start_server({{0, SHELL, true}}));

  Child first;
  ASSERT_TRUE(connect(&first, 0));
  std::string wait_then_print = "while [ ! -e " + std::string(flag) +
                                " ]; do sleep 0.05; done; echo while-away-$((2+3))\r";
  ASSERT_OK(child_write(&first, wait_then_print));
  // The echo shows the line was read on its own, so CTRL-] will be alone.
  ASSERT_OK(child_wait_for(&first, CHILD_STDOUT, "done; echo while-away", WAIT_MS));
  ASSERT_TRUE(brantel_leave(&first, WAIT_MS));
  ASSERT_OK(child_wait_for(&server, CHILD_STDERR, "detached", WAIT_MS));
  fd = open(flag, O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  close(fd);

  Child second;
  ASSERT_TRUE(connect(&second, 0));
  EXPECT_OK(child_wait_for(&second, CHILD_STDOUT, "while-away-5", WAIT_MS));
  unlink(flag);
  EXPECT_TRUE(brantel_leave(&second, WAIT_MS));
  EXPECT_EQ(text_count(first.out, "while-away-5"), 0);
}

// A program that ends is started again; the attached station stays attached.
TEST_F(ServerSystem, ExitedProgramIsRestarted) {
  ASSERT_TRUE(start_server({{0, SHELL}}));
  Child client;
  ASSERT_TRUE(connect(&client, 0));
  ASSERT_OK(child_write(&client, "exit\r"));
  ASSERT_OK(child_wait_for(&server, CHILD_STDERR, "console 0: exited (status 0)", WAIT_MS));
  ASSERT_OK(child_wait_for(&server, CHILD_STDERR, "console 0: started", WAIT_MS, 2));
  ASSERT_OK(child_write(&client, "echo back-$((4+4))\r"));
  EXPECT_OK(child_wait_for(&client, CHILD_STDOUT, "back-8", WAIT_MS));
  EXPECT_TRUE(brantel_leave(&client, WAIT_MS));
}

// Two consoles used at once by two stations: each station gets only its own
// console's output, and all of it, in order.
TEST_F(ServerSystem, TwoConsolesSideBySideNeverCross) {
  ASSERT_TRUE(start_server({{0, "while :; do echo zero-zero-zero; sleep 0.02; done"},
                            {1, "while :; do echo one-one-one-one; sleep 0.02; done"}}));
  RawPeer peer;
  ASSERT_OK(rawpeer_open(&peer, VETH_CLIENT_IF));
  const uint8_t station0[6] = {0x02, 0, 0, 0, 0, 0x30};
  const uint8_t station1[6] = {0x02, 0, 0, 0, 0, 0x31};
  ASSERT_OK(
      rawpeer_send(&peer, eth_frame(VETH_PEER_MAC, station0, 0x6811, console_body(4, 0, ""))));
  ASSERT_OK(
      rawpeer_send(&peer, eth_frame(VETH_PEER_MAC, station1, 0x6811, console_body(4, 1, ""))));

  OutputSeen seen;
  ASSERT_TRUE(collect_output(&peer, &seen, 10000, [](const OutputSeen &s) {
    return text_count(s.text[0], "\n") >= 30 && text_count(s.text[1], "\n") >= 30;
  }));
  for (const EthFrame &f : seen.frames) {
    ASSERT_TRUE(f.body[1] == 0 || f.body[1] == 1) << hex_text(f.body);
    EXPECT_EQ(mac_text(f.dst), mac_text(f.body[1] == 0 ? station0 : station1));
    EXPECT_EQ(mac_text(f.src), "02:00:00:00:00:0a");
  }
  // Whole lines of the right console only (the backlog may begin mid-line).
  for (int console = 0; console < 2; console++) {
    std::string want = console == 0 ? "zero-zero-zero" : "one-one-one-one";
    std::vector<std::string> lines = text_lines(seen.text[console]);
    for (size_t i = 1; i + 1 < lines.size(); i++) EXPECT_EQ(lines[i], want) << console;
  }
}

}  // namespace
