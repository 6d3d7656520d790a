// brantel under pressure: standard output that stalls (a FIFO nobody reads
// for a while), an output queue that overflows, job control under an
// interactive shell, and standard streams that were closed at start.
#include "client/frame.h"
#include "plumbing/clock.h"
#include "tests/support/peer.h"
#include "tests/support/proc.h"
#include "tests/support/sandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr size_t CHUNK = 1400;

using Bytes = std::vector<uint8_t>;

// Every chunk of the flood is CHUNK bytes (testkit/text.h).
size_t chunk_size(int) { return CHUNK; }
std::string chunk(int n) { return text_chunk(n, CHUNK); }

// Removes every whole line equal to one of `lines` (debug traces).
std::string without_lines(std::string s, const std::vector<std::string> &prefixes) {
  for (const std::string &p : prefixes) {
    for (size_t at = s.find(p); at != std::string::npos; at = s.find(p, at)) {
      size_t nl = s.find('\n', at);
      s.erase(at, nl == std::string::npos ? std::string::npos : nl - at + 1);
    }
  }
  return s;
}

// brantel with its standard output on a FIFO that the test holds open for
// reading but reads only when it says so: a terminal that stalls.
class Stalled : public PeerTest {
 protected:
  ~Stalled() override {
    if (reader >= 0) close(reader);
    if (!dir.empty()) {
      unlink((dir + "/out").c_str());
      rmdir(dir.c_str());
    }
  }

  // With stderr_too, standard error goes into the same FIFO, as both go to
  // one terminal in real life.
  void start(const std::string &bin, const std::string &words = "", bool stderr_too = false) {
    char tmpl[] = "/tmp/brantel-stall-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr) << strerror(errno);
    dir = tmpl;
    const std::string fifo = dir + "/out";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << strerror(errno);
    reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0) << strerror(errno);
    // To the peer by its address: output that no frame of ours asked for
    // is dropped without one.
    const std::string line = "exec " + bin + " " + VETH_CLIENT_IF + " " + mac_text(VETH_PEER_MAC) +
                             " " + words + " > " + fifo +
                             (stderr_too ? " 2>&1" : "");
    ASSERT_OK(child_spawn(&client, "/bin/sh", {"-c", line}));
    if (!stderr_too) {
      ASSERT_OK(child_wait_for(&client, CHILD_STDERR, BANNER, WAIT_MS));
      return;
    }
    const long long until = clock_now_ms() + WAIT_MS;
    while (got.find(BANNER) == std::string::npos && clock_now_ms() < until)
      read_out(got.size() + 1, 100);
    ASSERT_NE(got.find(BANNER), std::string::npos) << got;
    got.clear();
  }

  // Sends chunks first..first+count-1 as console output.
  void flood(int first, int count) {
    for (int n = first; n < first + count; n++) {
      const std::string c = chunk(n);
      sent += c;
      ASSERT_OK(rawpeer_send(&peer, eth_frame(VETH_CLIENT_MAC, VETH_PEER_MAC, CONSOLE_ETHERTYPE,
                                              console_body(FRAME_CONSOLE_OUTPUT, 0, c))));
    }
  }

  // Reads the FIFO until `want` bytes came or nothing came for quiet_ms.
  void read_out(size_t want, int quiet_ms) {
    char buf[65536];
    long long last = clock_now_ms();
    while (got.size() < want && clock_now_ms() - last < quiet_ms) {
      pollfd p = {reader, POLLIN, 0};
      poll(&p, 1, 20);
      ssize_t n = read(reader, buf, sizeof buf);
      if (n > 0) {
        got.append(buf, static_cast<size_t>(n));
        last = clock_now_ms();
      }
      child_pump(&client, 0);
    }
  }

  // Types the close key: the hang-up goes out and brantel ends with status
  // 0, at once (however much output is still waiting).
  void close_and_expect_exit() {
    ASSERT_OK(child_write(&client, "\x1d"));
    EthFrame f;
    ASSERT_OK(rawpeer_recv(&peer, &f, WAIT_MS, CONSOLE_ETHERTYPE));
    EXPECT_EQ(hex_text(Bytes(f.body.begin(), f.body.begin() + 2)), hex_text({FRAME_HANGUP, 0}));
    int code = -1;
    ASSERT_OK(child_wait_exit(&client, WAIT_MS, &code));
    EXPECT_EQ(code, 0);
  }

  Child client;
  std::string dir;
  int reader = -1;
  std::string sent, got;
};

// Output floods in and nobody reads it: keys are still relayed at once and
// the close key still closes, well within a second, dropping what waits and
// saying so.
TEST_F(Stalled, CloseKeyAnswersWhileOutputIsBlocked) {
  start(BRANTEL_BIN);
  flood(0, 1500);  // 2.1 MB: far beyond what the FIFO holds
  usleep(300 * 1000);
  ASSERT_OK(child_write(&client, "k"));
  ASSERT_TRUE(next_frame_is(&peer, {FRAME_CONSOLE_INPUT, 0, 0, 5, 'k'}));
  close_and_expect_exit();
  EXPECT_NE(client.err.find("bytes still waiting at the close (the terminal could not keep up)\n"),
            std::string::npos)
      << client.err;
}

// The same with standard error on the stalled FIFO too: the line that tells
// the loss cannot hold the close up; it is given up on instead.
TEST_F(Stalled, CloseKeyAnswersWhileStandardErrorIsBlockedToo) {
  start(BRANTEL_BIN, "", true);
  flood(0, 1500);
  usleep(300 * 1000);
  // Whole chunks no longer fit; a short line still might. Fill the last
  // bytes too, so that the FIFO takes nothing at all, as a stuck terminal.
  const int filler = open((dir + "/out").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(filler, 0) << strerror(errno);
  while (write(filler, "x", 1) == 1) {
  }
  EXPECT_EQ(errno, EAGAIN) << strerror(errno);
  close_and_expect_exit();
  close(filler);
}

// The client's resident size in KiB once `ok` holds for it, or the last
// figure read when it did not within WAIT_MS.
template <typename Ok>
long resident_once(Child *p, Ok ok) {
  long kib = child_status_kib(p->pid, "VmRSS");
  for (const long long until = clock_now_ms() + WAIT_MS; !ok(kib) && clock_now_ms() < until;) {
    child_pump(p, 50);
    kib = child_status_kib(p->pid, "VmRSS");
  }
  return kib;
}

// A stall of a second, then standard output drains: everything arrives,
// byte for byte, and nothing is reported lost. The memory that held the
// waiting output is given back soon after the queue has emptied.
TEST_F(Stalled, QueueCatchesUpWithNothingLostAndGivesItsMemoryBack) {
  start(BRANTEL_BIN);
  const long before = child_status_kib(client.pid, "VmRSS");
  ASSERT_GT(before, 0);
  flood(0, 2000);  // 2.8 MB, most of which waits in the queue
  const long held = resident_once(&client, [&](long kib) { return kib >= before + 1500; });
  ASSERT_GE(held, before + 1500) << "the waiting output never showed in the resident size";
  usleep(1000 * 1000);
  read_out(sent.size(), 3000);
  ASSERT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent) << "first difference at "
                           << std::mismatch(got.begin(), got.end(), sent.begin()).first - got.begin();
  const long after = resident_once(&client, [&](long kib) { return kib <= before + 1024; });
  EXPECT_LE(after, before + 1024) << "KiB resident: " << before << " before the burst, " << held
                                  << " holding it, " << after << " after it drained";
  child_close_stdin(&client);
  int code = -1;
  ASSERT_OK(child_wait_exit(&client, WAIT_MS, &code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(client.err.find("lost"), std::string::npos) << client.err;
}

class Overflow : public Stalled, public testing::WithParamInterface<bool> {};

// With a 64 KiB queue (a test build) a stalled output overflows: whole
// chunks are dropped, what arrives is intact and in order, and the loss is
// told once at exit, with a count that adds up (and traced in debug mode).
TEST_P(Overflow, LossIsCountedAndTold) {
  const bool debug = GetParam();
  start(BRANTEL_SMALL_QUEUE_BIN, debug ? "debug" : "");
  flood(0, 600);  // 840 KB
  usleep(500 * 1000);
  read_out(sent.size(), 1000);
  child_close_stdin(&client);
  int code = -1;
  ASSERT_OK(child_wait_exit(&client, WAIT_MS, &code));
  EXPECT_EQ(code, 0);
  read_out(sent.size(), 200);

  const std::string trace = "lost ";
  std::string out = got;
  if (debug) {
    EXPECT_NE(got.find("bytes: the output queue was full\n"), std::string::npos);
    out = without_lines(got, {"Debug mode\n", "Received ORVIND\n", trace});
  }
  std::vector<int> seen;
  std::string why;
  ASSERT_TRUE(text_chunks(out, chunk_size, &seen, &why)) << why;
  for (size_t i = 1; i < seen.size(); i++) ASSERT_LT(seen[i - 1], seen[i]);
  ASSERT_LT(seen.size(), 600u) << "nothing was dropped: the test shows nothing";

  const std::string told = "brantel: console output lost: ";
  const size_t at = client.err.find(told);
  ASSERT_NE(at, std::string::npos) << client.err;
  EXPECT_EQ(text_count(client.err, told), 1);
  const unsigned long long dropped = strtoull(client.err.c_str() + at + told.size(), nullptr, 10);
  EXPECT_NE(client.err.find(" bytes dropped from the full output queue (the terminal could not keep up)\n"),
            std::string::npos)
      << client.err;
  // In debug mode the traces share the queue, and some of them are dropped too.
  if (debug)
    EXPECT_GE(dropped, (600 - seen.size()) * CHUNK);
  else
    EXPECT_EQ(dropped, (600 - seen.size()) * CHUNK);
}

INSTANTIATE_TEST_SUITE_P(Debug, Overflow, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &p) {
                           return p.param ? "Traced" : "Quiet";
                         });

class Pressure : public PeerTest {};

// A closed standard stream does not become a socket: closed input is an
// immediate end of input; closed output and error streams go nowhere and
// the connection works.
TEST_F(Pressure, ClosedStandardStreams) {
  {
    Child p;
    ASSERT_OK(child_spawn(
        &p, "/bin/sh", {"-c", std::string("exec ") + BRANTEL_BIN + " " + VETH_CLIENT_IF + " " +
                                mac_text(VETH_PEER_MAC) + " <&-"}));
    int code = -1;
    ASSERT_OK(child_wait_exit(&p, WAIT_MS, &code));
    EXPECT_EQ(code, 0);
    EXPECT_NE(p.err.find("read() EOF\n"), std::string::npos) << p.err;
  }
  {
    Child p;
    ASSERT_OK(child_spawn(
        &p, "/bin/sh",
        {"-c", std::string("exec ") + BRANTEL_BIN + " " + VETH_CLIENT_IF + " " +
                   mac_text(VETH_PEER_MAC) + " >&- 2>&-"}));
    usleep(300 * 1000);
    ASSERT_OK(child_write(&p, "x"));
    EthFrame f;
    ASSERT_OK(rawpeer_recv(&peer, &f, WAIT_MS, CONSOLE_ETHERTYPE));
    EXPECT_EQ(hex_text(Bytes(f.body.begin(), f.body.begin() + 5)),
              hex_text({FRAME_CONSOLE_INPUT, 0, 0, 5, 'x'}));
    ASSERT_OK(rawpeer_send(&peer, eth_frame(VETH_CLIENT_MAC, VETH_PEER_MAC, CONSOLE_ETHERTYPE,
                                            console_body(FRAME_CONSOLE_OUTPUT, 0, "to nowhere"))));
    child_close_stdin(&p);
    int code = -1;
    ASSERT_OK(child_wait_exit(&p, WAIT_MS, &code));
    EXPECT_EQ(code, 0);
  }
}

// Under an interactive shell with job control: SIGTSTP gives the terminal
// back to the shell before brantel stops; `fg` makes it raw again (CTRL-C
// goes out as a key instead of killing brantel) and reports the window
// size, which may have changed meanwhile; the close key still closes and the
// shell's settings come back.
TEST_F(Pressure, StopAndContinueUnderAShell) {
  Child shell;
  ChildOptions opt;
  opt.pty = true;
  ASSERT_OK(child_spawn(&shell, "/bin/bash", {"--norc", "--noprofile", "--noediting", "-i"}, opt));
  ASSERT_OK(child_write(&shell, "PS1='rea''dy> '\n"));  // its echo is no prompt
  ASSERT_OK(child_wait_for(&shell, CHILD_STDOUT, "ready> ", WAIT_MS));
  const int slave = open(ptsname(shell.out_fd), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0) << strerror(errno);
  termios cooked;
  ASSERT_EQ(tcgetattr(slave, &cooked), 0);
  ASSERT_TRUE(cooked.c_lflag & ICANON);

  ASSERT_OK(child_write(&shell, std::string(BRANTEL_BIN) + " " + VETH_CLIENT_IF + "\n"));
  ASSERT_OK(child_wait_for(&shell, CHILD_STDOUT, BANNER, WAIT_MS));
  EthFrame f;
  ASSERT_OK(rawpeer_recv(&peer, &f, WAIT_MS, CONSOLE_ETHERTYPE));  // first window size
  termios t;
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  EXPECT_FALSE(t.c_lflag & (ICANON | ISIG | ECHO)) << "raw while running";
  const pid_t job = tcgetpgrp(shell.out_fd);
  ASSERT_GT(job, 0);

  ASSERT_EQ(kill(-job, SIGTSTP), 0);
  ASSERT_OK(child_wait_for(&shell, CHILD_STDOUT, "ready> ", WAIT_MS, 2));
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  EXPECT_TRUE(t.c_lflag & ICANON) << "the shell has its settings while brantel is stopped";

  ASSERT_OK(child_set_winsize(&shell, 40, 100));
  ASSERT_OK(child_write(&shell, "fg\n"));
  ASSERT_OK(rawpeer_recv(&peer, &f, WAIT_MS, CONSOLE_ETHERTYPE));
  EXPECT_EQ(hex_text(Bytes(f.body.begin(), f.body.begin() + 4)),
            hex_text({FRAME_WINDOW_SIZE, 0, 40, 100}));
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  EXPECT_FALSE(t.c_lflag & (ICANON | ISIG | ECHO)) << "raw again after fg";
  ASSERT_OK(child_write(&shell, "\x03"));
  ASSERT_OK(rawpeer_recv(&peer, &f, WAIT_MS, CONSOLE_ETHERTYPE));
  EXPECT_EQ(hex_text(Bytes(f.body.begin(), f.body.begin() + 5)),
            hex_text({FRAME_CONSOLE_INPUT, 0, 0, 5, 0x03}));

  ASSERT_OK(child_write(&shell, "\x1d"));
  ASSERT_OK(rawpeer_recv(&peer, &f, WAIT_MS, CONSOLE_ETHERTYPE));
  EXPECT_EQ(f.body[0], FRAME_HANGUP);
  ASSERT_OK(child_wait_for(&shell, CHILD_STDOUT, "ready> ", WAIT_MS, 3));
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  EXPECT_EQ(t.c_lflag, cooked.c_lflag);
  EXPECT_EQ(t.c_iflag, cooked.c_iflag);
  EXPECT_EQ(t.c_oflag, cooked.c_oflag);
  close(slave);
}

}  // namespace
