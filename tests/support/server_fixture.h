// Shared fixture of the server's sandbox tests: brantel-server runs on the
// peer end of the veth pair (VETH_PEER_IF, 02:00:00:00:00:0a); clients
// and hand-made stations use the client end (VETH_CLIENT_IF).
#pragma once

#include "plumbing/clock.h"
#include "tests/support/peer.h"
#include "tests/support/proc.h"
#include "tests/support/sandbox.h"

#include <signal.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

// A console's program that says when it is ready: an interactive shell
// with a prompt of its own.
const char *const SHELL = "PS1='$ ' exec /bin/sh -i";

// The station that owns a console in most tests.
const uint8_t OWNER[6] = {0x02, 0, 0, 0, 0, 0xa1};

// A frame of the console EtherType from the station `src`, to the server
// unless dst names another address.
inline EthFrame station_frame(const uint8_t src[6], const std::vector<uint8_t> &body,
                              const uint8_t *dst = VETH_PEER_MAC) {
  return eth_frame(dst, src, 0x6811, body);
}

// The body of a console-input frame carrying `text` for `console`.
inline std::vector<uint8_t> keys_body(const std::string &text, uint8_t console = 0) {
  return console_body(4, console, text);
}

// One -c option: console number, command, whether a hang-up keeps the
// program running (N,keep:COMMAND), and further settings (",watch=any").
struct TestConsole {
  int number;
  std::string command;
  bool keep = false;
  std::string settings = "";
};

// Starts brantel-server with these words as they stand and waits until its
// standard error has said `ready` `count` times.
inline testing::AssertionResult server_spawn(Child *p, const std::vector<std::string> &args,
                                             const std::string &ready, int count = 1,
                                             int wait_ms = WAIT_MS,
                                             const ChildOptions &opt = ChildOptions()) {
  testing::AssertionResult r = as_assertion(child_spawn(p, BRANTEL_SERVER_BIN, args, opt));
  if (!r) return r;
  return as_assertion(child_wait_for(p, CHILD_STDERR, ready, wait_ms, count));
}

class ServerSandbox : public SandboxTest {
 protected:
  Child server;

  // Starts the server with -v, these consoles and further options, and
  // waits (up to wait_ms) until every console has started.
  testing::AssertionResult start_server(const std::vector<TestConsole> &consoles,
                                        const std::vector<std::string> &options = {},
                                        int wait_ms = WAIT_MS) {
    std::vector<std::string> args = {"-v"};
    args.insert(args.end(), options.begin(), options.end());
    for (const TestConsole &c : consoles) {
      args.push_back("-c");
      args.push_back(std::to_string(c.number) + c.settings + (c.keep ? ",keep:" : ":") +
                     c.command);
    }
    args.push_back(VETH_PEER_IF);
    // Program consoles given among the options count too: with several workers a
    // console's worker opens its socket just before it starts its
    // consoles, so only every console started says every socket is open.
    int started = static_cast<int>(consoles.size());
    for (const std::string &o : options) started += o == "-c";
    return server_spawn(&server, args, ": started (pid", started, wait_ms);
  }

  // The server ends cleanly on SIGTERM, taking its consoles' programs along.
  void TearDown() override {
    if (server.pid > 0 && child_running(&server)) {
      child_signal(&server, SIGTERM);
      int code = -1;
      EXPECT_OK(child_wait_exit(&server, WAIT_MS, &code));
      EXPECT_EQ(code, 0) << child_describe(&server);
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
testing::AssertionResult collect_output(RawPeer *peer, OutputSeen *seen, int timeout_ms,
                                        Pred until) {
  long long deadline = clock_now_ms() + timeout_ms;
  while (!until(*seen)) {
    long long left = deadline - clock_now_ms();
    EthFrame f;
    if (left <= 0 || !rawpeer_recv(peer, &f, static_cast<int>(left), 0x6811).ok)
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

// What the server sent, as each station received it.
struct Heard {
  std::map<std::string, std::string> text;  // console output by destination MAC
  std::map<std::string, int> frames;        // console-output frames by destination MAC
  int total = 0;                            // console-output frames in all
  int scan_replies = 0;
  int group_frames = 0;  // output or scan replies sent to a group address
};

// A server test with a station of its own: the raw peer on the client end
// of the link, and what it heard.
class ServerStation : public ServerSandbox {
 protected:
  void SetUp() override {
    ServerSandbox::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_OK(rawpeer_open(&peer, VETH_CLIENT_IF));
  }

  RawPeer peer;
  Heard h;
};

// Records one frame from the server in h: console output of `console`
// only, or of every console when it is -1.
inline void heard_frame(Heard *h, const EthFrame &f, int console) {
  if (f.body.size() < 2) return;
  if ((f.body[0] == 1 || f.body[0] == 3) && (f.dst[0] & 1)) h->group_frames++;
  if (f.body[0] == 3) h->scan_replies++;
  if (f.body[0] != 1 || f.body.size() < 4) return;
  if (console >= 0 && f.body[1] != console) return;
  size_t length = static_cast<size_t>(f.body[2]) << 8 | f.body[3];
  if (length < 4 || length > f.body.size()) return;
  h->text[mac_text(f.dst)].append(reinterpret_cast<const char *>(f.body.data()) + 4, length - 4);
  h->frames[mac_text(f.dst)]++;
  h->total++;
}

// Reads frames until `station` has been sent `needle` (never empty), or
// timeout_ms passes. Output is recorded of `console` only, or of every
// console when it is -1.
inline bool hear(RawPeer *peer, Heard *h, const uint8_t station[6], const std::string &needle,
                 int timeout_ms, int console = -1) {
  if (needle.empty()) {
    ADD_FAILURE() << "hear: an empty needle is always there; hear_for reads for a while";
    return false;
  }
  long long deadline = clock_now_ms() + timeout_ms;
  for (;;) {
    if (h->text[mac_text(station)].find(needle) != std::string::npos) return true;
    long long left = deadline - clock_now_ms();
    EthFrame f;
    if (left <= 0 || !rawpeer_recv(peer, &f, static_cast<int>(left), 0x6811).ok) return false;
    heard_frame(h, f, console);
  }
}

// Reads every frame that comes within timeout_ms, recording as hear does:
// what a station was sent in that time, nothing included.
inline void hear_for(RawPeer *peer, Heard *h, int timeout_ms, int console = -1) {
  long long deadline = clock_now_ms() + timeout_ms;
  for (;;) {
    long long left = deadline - clock_now_ms();
    EthFrame f;
    if (left <= 0 || !rawpeer_recv(peer, &f, static_cast<int>(left), 0x6811).ok) return;
    heard_frame(h, f, console);
  }
}
