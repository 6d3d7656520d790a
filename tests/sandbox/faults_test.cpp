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

// One call failing once: what is said, on which stream, and whether the
// run goes on. After the failure (`failed`, on standard error, where the
// run says it at once) come the keys and the frame of a row; `out` is then
// waited for on standard output, and the run either still goes (`status`
// -1) or ends, after its input is closed, with `status`. `err`, when
// given, is the whole of standard error.
struct FaultCase {
  const char *what;
  const char *call, *error;
  std::vector<std::string> words;
  std::string failed;
  std::string keys;
  Bytes body;
  std::string out;
  int status;
  const char *err;
};

std::string failed_with(const char *call, int err) {
  return std::string(call) + " failed: " + strerror(err) + "\n";
}

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.what; }

class FaultsOneCall : public Faults, public testing::WithParamInterface<FaultCase> {};

TEST_P(FaultsOneCall, SaidOnItsStreamAndTheRunGoesOnOrEnds) {
  const FaultCase &c = GetParam();
  start(c.call, c.error, c.words);
  if (!c.failed.empty()) {
    ASSERT_OK(child_wait_for(&client, CHILD_STDERR, c.failed, WAIT_MS));
  }
  if (!c.keys.empty()) {
    ASSERT_OK(child_write(&client, c.keys));
  }
  if (!c.body.empty()) send_body(c.body);
  if (!c.out.empty()) {
    ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, c.out, WAIT_MS));
  }
  if (c.status < 0) {
    EXPECT_TRUE(child_running(&client));
  } else {
    child_close_stdin(&client);
    expect_exit(c.status);
  }
  if (c.err != nullptr) {
    EXPECT_EQ(client.err, c.err);
  }
}

INSTANTIATE_TEST_SUITE_P(
    OneCall, FaultsOneCall,
    testing::Values(
        // The scan request's failure goes to stderr; replies are still listed.
        FaultCase{"ScanRequestNotSent", "sendto", "ENETDOWN", {"scan"},
                  failed_with("sendto", ENETDOWN), "", {3, 1}, "Console: 1 02:00:00:00:00:0a\n", 0,
                  nullptr},
        // The hang-up that cannot be sent is reported; the close goes on.
        FaultCase{"HangupNotSent", "sendto", "ENOBUFS", {}, BANNER, "\x1d", {},
                  failed_with("sendto", ENOBUFS), 0, nullptr},
        // A failed receive is reported and the frame is taken on the next pass.
        FaultCase{"ReceiveFails", "recvfrom", "ENOMEM", {}, BANNER, "",
                  console_body(FRAME_CONSOLE_OUTPUT, 0, "still here"), "still here", -1,
                  "Use CTRL-] to close connection.\nrecvfrom() failed. ifconfig up?\n"},
        // A wait that fails for good ends the run with a message instead of spinning.
        FaultCase{"PollFails", "ppoll", "ENOMEM", {}, "poll() failed: " + std::string(strerror(ENOMEM)),
                  "", {}, "", 1, nullptr},
        // An interrupted wait is simply repeated, silently.
        FaultCase{"PollInterrupted", "ppoll", "EINTR", {}, BANNER, "",
                  console_body(FRAME_CONSOLE_OUTPUT, 0, "after"), "after", -1,
                  "Use CTRL-] to close connection.\n"}),
    [](const testing::TestParamInfo<FaultCase> &i) { return std::string(i.param.what); });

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
