// Shared fixture of the server's sandbox tests: brantel-server runs on the
// peer end of the veth pair (SANDBOX_PEER_IF, 02:00:00:00:00:0a); clients
// and hand-made stations use the client end (SANDBOX_CLIENT_IF).
#pragma once

#include "plumbing/clock.h"
#include "tests/support/peer.h"
#include "tests/support/proc.h"
#include "tests/support/sandbox.h"

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

constexpr int SERVER_WAIT_MS = 5000;

// A frame of the console EtherType from the station `src`, to the server
// unless dst names another address.
inline EthFrame station_frame(const uint8_t src[6], const std::vector<uint8_t> &body,
                              const uint8_t *dst = SANDBOX_PEER_MAC) {
  return eth_frame(dst, src, 0x6811, body);
}

// The body of a console-input frame carrying `text` for `console`.
inline std::vector<uint8_t> keys_body(const std::string &text, uint8_t console = 0) {
  return console_body(4, console, text);
}

inline void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// One -c option: console number, command, and whether a hang-up keeps the
// program running (N,keep:COMMAND).
struct TestConsole {
  int number;
  std::string command;
  bool keep = false;
};

class ServerSandbox : public SandboxTest {
 protected:
  Proc server;

  // Starts the server with -v, these consoles and further options, and
  // waits (up to wait_ms) until every console has started.
  testing::AssertionResult start_server(const std::vector<TestConsole> &consoles,
                                        const std::vector<std::string> &options = {},
                                        int wait_ms = SERVER_WAIT_MS) {
#ifndef BRANTEL_SERVER_BIN
    (void)consoles;
    (void)options;
    (void)wait_ms;
    return testing::AssertionFailure() << "brantel-server is not built";
#else
    std::vector<std::string> args = {"-v"};
    args.insert(args.end(), options.begin(), options.end());
    for (const TestConsole &c : consoles) {
      args.push_back("-c");
      args.push_back(std::to_string(c.number) + (c.keep ? ",keep:" : ":") + c.command);
    }
    args.push_back(SANDBOX_PEER_IF);
    testing::AssertionResult r = proc_spawn(&server, BRANTEL_SERVER_BIN, args);
    if (!r) return r;
    return proc_wait_for(&server, PROC_STDERR, ": started (pid", wait_ms,
                         static_cast<int>(consoles.size()));
#endif
  }

  // The server ends cleanly on SIGTERM, taking its consoles' programs along.
  void TearDown() override {
    if (server.pid > 0 && proc_running(&server)) {
      proc_signal(&server, SIGTERM);
      int code = -1;
      EXPECT_TRUE(proc_wait_exit(&server, SERVER_WAIT_MS, &code));
      EXPECT_EQ(code, 0) << proc_describe(&server);
    }
    SandboxTest::TearDown();
  }
};

// Console output frames that reached a station, joined per console.
struct OutputSeen {
  std::string text[256];
  std::vector<EthFrame> frames;
};

inline std::string tail(const std::string &s) {
  return s.size() > 200 ? s.substr(s.size() - 200) : s;
}

// Reads frames on the peer until `until` holds or timeout_ms passes; every
// console-output frame is recorded.
template <typename Pred>
testing::AssertionResult collect_output(TestPeer *peer, OutputSeen *seen, int timeout_ms,
                                        Pred until) {
  long long deadline = clock_now_ms() + timeout_ms;
  while (!until(*seen)) {
    long long left = deadline - clock_now_ms();
    EthFrame f;
    if (left <= 0 || !peer_recv(peer, &f, static_cast<int>(left), 0x6811))
      return testing::AssertionFailure() << "no more frames; seen on 0: ...\"" << tail(seen->text[0])
                                         << "\" on 1: ...\"" << tail(seen->text[1]) << "\"";
    if (f.body.size() < 4 || f.body[0] != 1) continue;
    size_t length = static_cast<size_t>(f.body[2]) << 8 | f.body[3];
    if (length < 4 || length > f.body.size())
      return testing::AssertionFailure() << "bad output frame " << hex_text(f.body);
    seen->text[f.body[1]].append(reinterpret_cast<const char *>(f.body.data()) + 4, length - 4);
    seen->frames.push_back(f);
  }
  return testing::AssertionSuccess();
}
