// Failure paths of the real brantel, driven by making one system call fail
// (strace's fault injection) rather than by mocks: each message on its
// stream, and the run going on or ending as it should.
#include "tests/support/peer.h"
#include "tests/support/proc.h"
#include "tests/support/sandbox.h"
#include "wire/frame.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char *const STRACE = "/usr/bin/strace";

using Bytes = std::vector<uint8_t>;

class Faults : public PeerTest {
 protected:
  void SetUp() override {
    PeerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (access(STRACE, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  }

  // Runs brantel under strace, its first `syscall` failing with `error`;
  // strace itself stays quiet.
  void start(const std::string &syscall, const std::string &error,
             const std::vector<std::string> &words) {
    // LeakSanitizer cannot work under ptrace; the rest of a sanitizer build can.
    const char *asan = getenv("ASAN_OPTIONS");
    std::string asan_options = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
    std::vector<std::string> args = {
        "-f", "-qq", "-o", "/dev/null", "-E", "ASAN_OPTIONS=" + asan_options,
        "-e", "trace=" + syscall,
        "-e", "inject=" + syscall + ":error=" + error + ":when=1",
        BRANTEL_BIN, VETH_CLIENT_IF};
    args.insert(args.end(), words.begin(), words.end());
    // Connections go to the peer by its address: output that no frame of
    // ours asked for is dropped without one.
    if (std::find(words.begin(), words.end(), "scan") == words.end())
      args.push_back(mac_text(VETH_PEER_MAC));
    ASSERT_OK(child_spawn(&client, STRACE, args));
  }

  void send_body(const Bytes &body) {
    ASSERT_OK(
        rawpeer_send(&peer, eth_frame(VETH_CLIENT_MAC, VETH_PEER_MAC, CONSOLE_ETHERTYPE, body)));
  }

  void expect_exit(int want) {
    int code = -1;
    ASSERT_OK(child_wait_exit(&client, WAIT_MS, &code));
    EXPECT_EQ(code, want) << child_describe(&client);
  }

  Child client;
};

// The scan request's failure goes to stderr, and replies are still listed.
TEST_F(Faults, ScanRequestNotSent) {
  start("sendto", "ENETDOWN", {"scan"});
  ASSERT_OK(child_wait_for(&client, CHILD_STDERR,
                           std::string("sendto failed: ") + strerror(ENETDOWN) + "\n", WAIT_MS));
  send_body({3, 1});
  ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, "Console: 1 02:00:00:00:00:0a\n", WAIT_MS));
  child_close_stdin(&client);
  expect_exit(0);
}

// A key that cannot be sent is reported on stdout and lost; the next one goes.
TEST_F(Faults, KeyNotSent) {
  start("sendto", "ENOBUFS", {});
  ASSERT_OK(child_wait_for(&client, CHILD_STDERR, BANNER, WAIT_MS));
  ASSERT_OK(child_write(&client, "a"));
  ASSERT_OK(child_wait_for(&client, CHILD_STDOUT,
                           std::string("sendto failed: ") + strerror(ENOBUFS) + "\n", WAIT_MS));
  ASSERT_OK(child_write(&client, "b"));
  EthFrame f;
  ASSERT_OK(rawpeer_recv(&peer, &f, WAIT_MS, CONSOLE_ETHERTYPE));
  EXPECT_EQ(hex_text(Bytes(f.body.begin(), f.body.begin() + 5)), hex_text({4, 0, 0, 5, 'b'}));
  child_close_stdin(&client);
  expect_exit(0);
}

// The hang-up that cannot be sent is reported; the close goes on.
TEST_F(Faults, HangupNotSent) {
  start("sendto", "ENOBUFS", {});
  ASSERT_OK(child_wait_for(&client, CHILD_STDERR, BANNER, WAIT_MS));
  ASSERT_OK(child_write(&client, "\x1d"));
  expect_exit(0);
  EXPECT_EQ(client.out, std::string("sendto failed: ") + strerror(ENOBUFS) + "\n");
}

// A failed receive is reported and the frame is taken on the next pass.
TEST_F(Faults, ReceiveFails) {
  start("recvfrom", "ENOMEM", {});
  ASSERT_OK(child_wait_for(&client, CHILD_STDERR, BANNER, WAIT_MS));
  send_body(console_body(FRAME_CONSOLE_OUTPUT, 0, "still here"));
  ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, "still here", WAIT_MS));
  EXPECT_NE(client.err.find("recvfrom() failed. ifconfig up?\n"), std::string::npos) << client.err;
  EXPECT_TRUE(child_running(&client));
}

// A receive that says the interface is down is an outage, not a failure:
// one line says so, and a look a second later finds the interface, binds
// the socket again and says it is back; output flows as before.
TEST_F(Faults, ReceiveSaysInterfaceDown) {
  start("recvfrom", "ENETDOWN", {});
  ASSERT_OK(child_wait_for(&client, CHILD_STDERR, BANNER, WAIT_MS));
  send_body(console_body(FRAME_CONSOLE_OUTPUT, 0, "first"));
  ASSERT_OK(child_wait_for(&client, CHILD_STDERR, "brantel: bt0 is back\n", WAIT_MS));
  send_body(console_body(FRAME_CONSOLE_OUTPUT, 0, "still here"));
  ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, "still here", WAIT_MS));
  EXPECT_EQ(client.err,
            "Use CTRL-] to close connection.\n"
            "brantel: bt0 is gone; waiting for it to return (CTRL-] closes)\n"
            "brantel: bt0 is back\n");
}

// A wait that fails for good ends the run with a message instead of spinning.
TEST_F(Faults, PollFails) {
  start("ppoll", "ENOMEM", {});
  expect_exit(1);
  EXPECT_NE(client.err.find(std::string("poll() failed: ") + strerror(ENOMEM)), std::string::npos)
      << client.err;
}

// An interrupted wait is simply repeated, silently.
TEST_F(Faults, PollInterrupted) {
  start("ppoll", "EINTR", {});
  ASSERT_OK(child_wait_for(&client, CHILD_STDERR, BANNER, WAIT_MS));
  send_body(console_body(FRAME_CONSOLE_OUTPUT, 0, "after"));
  ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, "after", WAIT_MS));
  EXPECT_EQ(client.out, "after");
  EXPECT_EQ(client.err, "Use CTRL-] to close connection.\n");
}

// A failed read of standard input ends the run with status 1: a directory
// as standard input polls readable, and reading it fails. Nothing typed can
// reach the console any more, so the session is hung up, and that is all
// that is sent.
TEST_F(Faults, ReadFails) {
  const std::string line =
      std::string("exec ") + BRANTEL_BIN + " " + VETH_CLIENT_IF + " " + mac_text(VETH_PEER_MAC) + " < /";
  ASSERT_OK(child_spawn(&client, "/bin/sh", {"-c", line}));
  expect_exit(1);
  EXPECT_NE(client.err.find("read() failed\n"), std::string::npos) << client.err;
  EthFrame f;
  ASSERT_OK(rawpeer_recv(&peer, &f, WAIT_MS, CONSOLE_ETHERTYPE));
  EXPECT_EQ(hex_text(Bytes(f.body.begin(), f.body.begin() + 2)), hex_text({FRAME_HANGUP, 0}));
  EXPECT_FALSE(rawpeer_recv(&peer, &f, 200, CONSOLE_ETHERTYPE).ok) << hex_text(f.body);
}

}  // namespace
