// brantel on a terminal under load: megabytes of console output from the
// peer while keys are typed and the window is resized hundreds of times.
// No crash, no hang; every key arrives as its own input frame; the output
// that reaches the terminal is an in-order subsequence of what was sent,
// with no chunk duplicated, cut or reordered. Frames the kernel drops are
// counted and reported, not failed.
#include "tests/support/peer.h"
#include "tests/support/proc.h"
#include "tests/support/sandbox.h"
#include "wire/frame.h"

#include <poll.h>

#include <cctype>
#include <cstdio>
#include <iostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int BURST_WAIT_MS = 2000;  // after that, a missing chunk counts as dropped
constexpr uint8_t CONSOLE = 3;
constexpr int BURSTS = 128;
constexpr int CHUNKS_PER_BURST = 32;  // about 32 KB: far below the receive buffer
constexpr int KEYS_PER_BURST = 2;
constexpr int RESIZES_PER_BURST = 3;

// A dimension as the report carries it: 255 for anything larger.
uint8_t reported(unsigned short v) { return static_cast<uint8_t>(v > 255 ? 255 : v); }

// Chunk n (testkit/text.h) is of a length derived from n, up to a frame's
// payload, so that a chunk read back is checked whole.
size_t chunk_size(int n) { return 8 + static_cast<size_t>(n) * 7919 % (FRAME_MAX_PAYLOAD - 8); }
std::string chunk(int n) { return text_chunk(n, chunk_size(n)); }

// The frames brantel's line at its exit says the kernel dropped; 0
// without such a line.
int said_kernel_drops(const std::string &out) {
  const size_t at = out.find(" frames dropped by the kernel");
  if (at == std::string::npos) return 0;
  size_t start = at;
  while (start > 0 && isdigit(static_cast<unsigned char>(out[start - 1]))) start--;
  return start == at ? 0 : std::stoi(out.substr(start, at - start));
}

std::string tail_of(const std::string &s) { return s.substr(s.size() > 300 ? s.size() - 300 : 0); }

class Stress : public SandboxTest {
 protected:
  // Collects what arrives on both sides for up to timeout_ms, until done()
  // says so: the terminal is read all the time, so brantel never blocks on
  // its output.
  template <typename Done>
  bool pump(int timeout_ms, Done done) {
    for (int waited = 0; waited < timeout_ms; waited += 1) {
      if (done()) return true;
      pollfd fds[2] = {{peer.fd, POLLIN, 0}, {client.out_fd, POLLIN, 0}};
      if (poll(fds, 2, 1) < 0) continue;
      if (fds[1].revents != 0) child_pump(&client, 1);
      if (fds[0].revents != 0) take_frame();
    }
    return done();
  }

  void take_frame() {
    EthFrame f;
    if (!rawpeer_recv(&peer, &f, 0, CONSOLE_ETHERTYPE).ok) return;
    const std::vector<uint8_t> &b = f.body;
    if (b.size() >= 4 && b[0] == FRAME_WINDOW_SIZE) {
      EXPECT_EQ(b[1], CONSOLE);
      windows.emplace_back(b[2], b[3]);
    } else if (b.size() >= 4 && b[0] == FRAME_CONSOLE_INPUT) {
      EXPECT_EQ(b[1], CONSOLE);
      const size_t length = static_cast<size_t>(b[2]) << 8 | b[3];
      EXPECT_GE(length, 5u);
      EXPECT_LE(length, b.size());
      if (length >= 5 && length <= b.size()) keys.emplace_back(b.begin() + 4, b.begin() + static_cast<long>(length));
    } else {
      ADD_FAILURE() << "unexpected frame " << hex_text(b);
    }
  }

  // Terminal output after the banner.
  std::string output() const {
    const size_t at = client.out.find(BANNER_CRLF);
    return at == std::string::npos ? std::string() : client.out.substr(at + BANNER_CRLF.size());
  }

  RawPeer peer;
  Child client;
  std::vector<std::pair<uint8_t, uint8_t>> windows;  // rows, columns as reported
  std::vector<std::string> keys;                     // payloads of the input frames
};

TEST_F(Stress, OutputKeysAndResizesTogether) {
  ASSERT_OK(rawpeer_open(&peer, VETH_PEER_IF));
  ChildOptions opt;
  opt.pty = true;
  opt.rows = 24;
  opt.cols = 80;
  ASSERT_OK(child_spawn(&client, BRANTEL_BIN,
                        {VETH_CLIENT_IF, std::to_string(CONSOLE), mac_text(VETH_PEER_MAC)}, opt));
  ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, BANNER_CRLF, WAIT_MS));
  ASSERT_TRUE(pump(WAIT_MS, [&] { return !windows.empty(); })) << "no first window-size report";
  EXPECT_EQ(windows[0], std::make_pair(uint8_t{24}, uint8_t{80}));

  std::set<std::pair<uint8_t, uint8_t>> sizes_set = {{24, 80}};
  std::string typed;
  int sent = 0, resizes = 0;
  size_t bytes_sent = 0;
  unsigned short rows = 24, cols = 80;
  for (int burst = 0; burst < BURSTS; burst++) {
    for (int k = 0; k < CHUNKS_PER_BURST; k++) {
      const std::string c = chunk(sent++);
      bytes_sent += c.size();
      ASSERT_OK(rawpeer_send(&peer, eth_frame(VETH_CLIENT_MAC, VETH_PEER_MAC, CONSOLE_ETHERTYPE,
                                              console_body(FRAME_CONSOLE_OUTPUT, CONSOLE, c))));
    }
    for (int k = 0; k < KEYS_PER_BURST; k++) {
      // Letters, digits and control bytes (CTRL-C, CTRL-S, CR, DEL), never
      // the close key; one key at a time, each awaited as its own frame.
      static const char KEYS[] = "abcdefghijklmnopqrstuvwxyz0123456789\x03\x13\r\x7f";
      const std::string key(1, KEYS[(burst * KEYS_PER_BURST + k) % (sizeof KEYS - 1)]);
      ASSERT_OK(child_write(&client, key));
      typed += key;
      for (int r = 0; r < RESIZES_PER_BURST; r++) {
        // Every change of size signals; sizes above 255 are reported as 255.
        rows = static_cast<unsigned short>(10 + (resizes * 37) % 290);
        cols = static_cast<unsigned short>(20 + (resizes * 53) % 300);
        ASSERT_OK(child_set_winsize(&client, rows, cols));
        sizes_set.insert({reported(rows), reported(cols)});
        resizes++;
      }
      const size_t want = keys.size() + 1;
      ASSERT_TRUE(pump(WAIT_MS, [&] { return keys.size() >= want; }))
          << "key " << typed.size() << " never arrived\n"
          << child_describe(&client);
    }
    const std::string last = chunk(sent - 1);
    pump(BURST_WAIT_MS, [&] { return client.out.size() >= last.size() &&
                                     client.out.compare(client.out.size() - last.size(), last.size(), last) == 0; });
    ASSERT_TRUE(child_running(&client)) << child_describe(&client);
  }
  // The last size is the one the last report carries.
  ASSERT_TRUE(pump(WAIT_MS, [&] {
    return !windows.empty() && windows.back() == std::make_pair(reported(rows), reported(cols));
  })) << "last report " << int(windows.back().first) << "x" << int(windows.back().second);
  pump(200, [] { return false; });

  // Keys: one frame each, in the order typed.
  ASSERT_EQ(keys.size(), typed.size());
  for (size_t i = 0; i < keys.size(); i++) EXPECT_EQ(keys[i], typed.substr(i, 1)) << "key " << i;
  // Window reports: signals may merge, but never more reports than changes,
  // and each carries a size the terminal had.
  EXPECT_LE(windows.size(), static_cast<size_t>(resizes) + 1);
  for (const auto &w : windows) EXPECT_EQ(sizes_set.count(w), 1u) << int(w.first) << "x" << int(w.second);

  // Output: whole chunks, strictly increasing, none twice.
  std::vector<int> seen;
  std::string why;
  ASSERT_TRUE(text_chunks(output(), chunk_size, &seen, &why)) << why;
  for (size_t i = 1; i < seen.size(); i++) ASSERT_LT(seen[i - 1], seen[i]) << "at chunk " << i;
  const int dropped = sent - static_cast<int>(seen.size());
  std::cout << "[ stress   ] " << sent << " chunks (" << bytes_sent << " bytes) sent, " << seen.size()
            << " shown, " << dropped << " dropped by the kernel; " << typed.size() << " keys, "
            << resizes << " resizes, " << windows.size() << " window reports\n";
  RecordProperty("chunks_sent", sent);
  RecordProperty("kernel_drops", dropped);
  RecordProperty("window_reports", static_cast<int>(windows.size()));

  // The close key still works after all that.
  ASSERT_OK(child_write(&client, "\x1d"));
  int code = -1;
  ASSERT_OK(child_wait_exit(&client, WAIT_MS, &code));
  EXPECT_EQ(code, 0);
  // Every chunk that did not show is one the client says the kernel
  // dropped: one lost without a word fails here.
  EXPECT_LE(dropped, said_kernel_drops(client.out)) << tail_of(client.out);
}

}  // namespace
