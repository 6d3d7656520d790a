// brantel on a real pseudo-terminal, as its session leader: the raw mode and
// its exact flags, keys that pass as data, the window-size reports (first,
// on every change, under a storm of changes with output flooding in), the
// terminal put back on every way out, standard input that is no terminal,
// and scan mode, which leaves the terminal alone.
#include "plumbing/clock.h"
#include "tests/support/peer.h"
#include "tests/support/proc.h"
#include "tests/support/sandbox.h"
#include "wire/frame.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

const std::string WAITING = "Waiting for interface to be available";
// The client end's name until the test lets brantel find its interface.
const std::string HIDDEN_IF = "bt9";

using Bytes = std::vector<uint8_t>;

// A size above 255 goes out as 255, the most one byte can say.
Bytes window_frame(unsigned rows, unsigned cols) {
  return {FRAME_WINDOW_SIZE, 0, static_cast<uint8_t>(std::min(rows, 255u)),
          static_cast<uint8_t>(std::min(cols, 255u))};
}

Bytes input_frame(uint8_t byte) { return {FRAME_CONSOLE_INPUT, 0, 0, 5, byte}; }

// The body's first n bytes (short frames may carry padding behind them).
Bytes head(const EthFrame &f, size_t n) {
  return Bytes(f.body.begin(), f.body.begin() + static_cast<long>(std::min(n, f.body.size())));
}

std::string attributes_text(const termios &t) {
  char s[128];
  snprintf(s, sizeof s, "iflag %#o oflag %#o cflag %#o lflag %#o line %d", t.c_iflag, t.c_oflag,
           t.c_cflag, t.c_lflag, t.c_line);
  std::string text = s;
  text += " cc";
  for (size_t i = 0; i < NCCS; i++) text += " " + std::to_string(t.c_cc[i]);
  return text;
}

testing::AssertionResult same_attributes(const termios &a, const termios &b) {
  if (a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
      a.c_lflag == b.c_lflag && a.c_line == b.c_line && memcmp(a.c_cc, b.c_cc, NCCS) == 0 &&
      cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b))
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "\n  " << attributes_text(a) << "\n  " << attributes_text(b);
}

// Settings no fresh terminal has: every flag that raw mode clears is set,
// IGNPAR (which it sets) is clear, flags it must keep are set, and the
// control characters differ from the defaults (VMIN 2, VTIME 1 among them),
// so that a raw mode that does more or less than it should shows.
void unusual_attributes(termios *t) {
  t->c_iflag |= IGNBRK | BRKINT | PARMRK | INPCK | IMAXBEL | IUTF8 | ISTRIP | INLCR | IGNCR |
                ICRNL | IUCLC | IXON | IXANY | IXOFF;
  t->c_iflag &= ~static_cast<tcflag_t>(IGNPAR);
  t->c_lflag |= ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | IEXTEN | ECHOCTL | ECHOKE | NOFLSH;
  t->c_oflag |= OPOST | ONLCR | ONOCR;
  t->c_cflag |= CLOCAL;
  t->c_cc[VINTR] = 0x01;
  t->c_cc[VQUIT] = 0x02;
  t->c_cc[VERASE] = 0x08;
  t->c_cc[VKILL] = 0x0b;
  t->c_cc[VEOF] = 0x0e;
  t->c_cc[VMIN] = 2;
  t->c_cc[VTIME] = 1;
}

// Fixture with brantel on a terminal 70 rows by 300 columns, connected to
// the test's peer, its loop running.
class Terminal : public PeerTest {
 protected:
  void start(const std::vector<std::string> &words = {}) {
    std::vector<std::string> args = {VETH_CLIENT_IF};
    args.insert(args.end(), words.begin(), words.end());
    ASSERT_OK(child_spawn(&client, BRANTEL_BIN, args, on_pty(70, 300)));
    ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, BANNER, WAIT_MS));
  }

  void send_output(const std::string &payload) {
    ASSERT_OK(rawpeer_send(&peer, eth_frame(VETH_CLIENT_MAC, VETH_PEER_MAC, CONSOLE_ETHERTYPE,
                                            console_body(FRAME_CONSOLE_OUTPUT, 0, payload))));
  }

  Child client;
};

// Fixture that holds brantel in its wait for the interface, so the test can
// read (and change) the terminal's attributes before brantel touches them,
// through a descriptor of its own on the terminal that outlives brantel.
class TerminalHeld : public Terminal {
 protected:
  TerminalHeld() { make_veth = false; }

  ~TerminalHeld() override {
    if (slave >= 0) close(slave);
  }

  void SetUp() override {
    SandboxTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VethOptions hidden;
    hidden.client_if = HIDDEN_IF;
    hidden.client_up = false;
    ASSERT_OK(netns_make_veth(hidden));
    ASSERT_OK(rawpeer_open(&peer, VETH_PEER_IF));
  }

  // Starts brantel, sets the unusual attributes when asked, reads them into
  // `before`, then gives the interface its name so start-up goes on.
  void start_held(const std::vector<std::string> &args, bool unusual) {
    ASSERT_OK(child_spawn(&client, BRANTEL_BIN, args, on_pty()));
    ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, WAITING, WAIT_MS));
    const char *name = ptsname(client.out_fd);
    ASSERT_NE(name, nullptr) << strerror(errno);
    slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0) << name << ": " << strerror(errno);
    if (unusual) {
      termios t;
      ASSERT_EQ(tcgetattr(slave, &t), 0) << strerror(errno);
      unusual_attributes(&t);
      ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0) << strerror(errno);
    }
    ASSERT_EQ(tcgetattr(slave, &before), 0) << strerror(errno);
    ASSERT_OK(netns_ip({"link", "set", "dev", HIDDEN_IF, "name", VETH_CLIENT_IF}));
  }

  // The client raised its interface moments ago, and the kernel passes frames
  // on a new link only once it has seen the carrier. Sends `payload` as
  // console output every 100 ms until the client shows it: after that, the
  // link carries frames to the client.
  testing::AssertionResult output_crosses(const std::string &payload) {
    long long give_up = clock_now_ms() + WAIT_MS;
    do {
      if (!rawpeer_send(&peer, eth_frame(VETH_CLIENT_MAC, VETH_PEER_MAC, CONSOLE_ETHERTYPE,
                                         console_body(FRAME_CONSOLE_OUTPUT, 0, payload)))
               .ok)
        return testing::AssertionFailure() << "the peer cannot send";
      if (child_wait_for(&client, CHILD_STDOUT, payload, 100).ok)
        return testing::AssertionSuccess();
    } while (clock_now_ms() < give_up);
    return testing::AssertionFailure()
           << "'" << payload << "' never reached the client: " << child_describe(&client);
  }

  termios now() {
    termios t;
    memset(&t, 0, sizeof t);
    EXPECT_EQ(tcgetattr(slave, &t), 0) << strerror(errno);
    return t;
  }

  int slave = -1;
  termios before{};
};

enum Change { SET, CLEAR, KEEP };

struct FlagCase {
  const char *name;
  tcflag_t termios::*field;
  tcflag_t bit;
  Change change;
};

#define FLAG(field, bit, change) \
  { #bit, &termios::field, bit, change }

const FlagCase FLAG_CASES[] = {
    FLAG(c_iflag, IGNPAR, SET),    FLAG(c_iflag, ISTRIP, CLEAR),  FLAG(c_iflag, INLCR, CLEAR),
    FLAG(c_iflag, IGNCR, CLEAR),   FLAG(c_iflag, ICRNL, CLEAR),   FLAG(c_iflag, IUCLC, CLEAR),
    FLAG(c_iflag, IXON, CLEAR),    FLAG(c_iflag, IXANY, CLEAR),   FLAG(c_iflag, IXOFF, CLEAR),
    FLAG(c_iflag, IGNBRK, KEEP),   FLAG(c_iflag, BRKINT, KEEP),   FLAG(c_iflag, PARMRK, KEEP),
    FLAG(c_iflag, INPCK, KEEP),    FLAG(c_iflag, IMAXBEL, KEEP),  FLAG(c_iflag, IUTF8, KEEP),
    FLAG(c_lflag, ISIG, CLEAR),    FLAG(c_lflag, ICANON, CLEAR),  FLAG(c_lflag, ECHO, CLEAR),
    FLAG(c_lflag, ECHOE, CLEAR),   FLAG(c_lflag, ECHOK, CLEAR),   FLAG(c_lflag, ECHONL, CLEAR),
    FLAG(c_lflag, IEXTEN, CLEAR),  FLAG(c_lflag, ECHOCTL, KEEP),  FLAG(c_lflag, ECHOKE, KEEP),
    FLAG(c_lflag, NOFLSH, KEEP),   FLAG(c_lflag, TOSTOP, KEEP),   FLAG(c_oflag, OPOST, CLEAR),
    FLAG(c_oflag, ONLCR, KEEP),    FLAG(c_oflag, ONOCR, KEEP),
};

#undef FLAG

TEST_F(TerminalHeld, RawModeChangesExactlyItsFlags) {
  start_held({VETH_CLIENT_IF}, true);
  ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, BANNER, WAIT_MS));
  termios after = now();
  for (const FlagCase &c : FLAG_CASES) {
    SCOPED_TRACE(c.name);
    bool was = (before.*c.field & c.bit) != 0;
    bool is = (after.*c.field & c.bit) != 0;
    if (c.change == KEEP)
      EXPECT_EQ(is, was);
    else
      EXPECT_EQ(is, c.change == SET);
  }
  // And nothing else changed.
  const tcflag_t iflag_set = IGNPAR;
  const tcflag_t iflag_clear = ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXON | IXANY | IXOFF;
  const tcflag_t lflag_clear = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | IEXTEN;
  EXPECT_EQ(after.c_iflag, (before.c_iflag | iflag_set) & ~iflag_clear);
  EXPECT_EQ(after.c_lflag, before.c_lflag & ~lflag_clear);
  EXPECT_EQ(after.c_oflag, before.c_oflag & ~static_cast<tcflag_t>(OPOST));
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_line, before.c_line);
  for (size_t i = 0; i < NCCS; i++) EXPECT_EQ(after.c_cc[i], before.c_cc[i]) << "c_cc[" << i << "]";
  EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&before));
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
}

// The first report is on the wire by the time the banner shows, and the
// banner, written in raw mode, brings its own carriage return. Then every key the terminal would otherwise act on (signals, line
// editing, flow control, CR/LF translation, literal next) goes out as itself.
TEST_F(Terminal, FirstReportThenKeysPassUnchanged) {
  start();
  EXPECT_EQ(client.out, BANNER + "\r\n");
  // 70 rows, 300 columns reported as 255.
  ASSERT_TRUE(next_frame_is(&peer, Bytes{0x06, 0x00, 0x46, 0xff}));

  const uint8_t keys[] = {0x03, 0x0d, 0x1c, 0x1a, 0x13, 0x11, 0x0a, 0x04,
                          0x7f, 0x15, 0x17, 0x12, 0x16, 0x0f, 0x19};
  for (uint8_t key : keys) {
    SCOPED_TRACE(hex_text({key}));
    ASSERT_OK(child_write(&client, std::string(1, static_cast<char>(key))));
    ASSERT_TRUE(next_frame_is(&peer, input_frame(key)));
    ASSERT_TRUE(child_running(&client)) << child_describe(&client);
  }
  child_pump(&client, 50);
  EXPECT_EQ(client.out, BANNER + "\r\n") << "nothing echoed";
}

// Raw mode is on, but standard error is a pipe, not the terminal: the
// banner's bytes stay exactly as they are, a bare line feed at the end.
TEST_F(Terminal, BannerIntoAPipeKeepsItsBareLineFeed) {
  ChildOptions opt = on_pty();
  opt.stderr_pipe = true;
  ASSERT_OK(child_spawn(&client, BRANTEL_BIN, {VETH_CLIENT_IF}, opt));
  ASSERT_OK(child_wait_for(&client, CHILD_STDERR, BANNER, WAIT_MS));
  ASSERT_TRUE(next_frame_is(&peer, window_frame(24, 80)));
  EXPECT_EQ(client.err, BANNER + "\n");
}

// The send trace of the first report reaches the terminal before the banner:
// the report went out first (before raw mode, so the terminal ends the
// trace's line itself; the banner comes in raw mode). Both end at the left
// margin.
TEST_F(Terminal, BannerFollowsFirstReport) {
  start({"debug"});
  ASSERT_TRUE(next_frame_is(&peer, window_frame(70, 300)));
  EXPECT_EQ(client.out, "Debug mode\r\nsent 4 bytes to ff:ff:ff:ff:ff:ff\r\n" + BANNER + "\r\n");
}

// One report per change, with the new size (255 for anything larger); the
// key typed after each report comes next, so no second report trails a
// change.
TEST_F(Terminal, EachResizeGivesOneReport) {
  start();
  ASSERT_TRUE(next_frame_is(&peer, window_frame(70, 300)));
  struct Size {
    unsigned short rows, cols;
  };
  const Size sizes[] = {{40, 100}, {300, 70}, {300, 300}, {1, 1}, {65535, 256}, {0, 0}, {24, 80}};
  uint8_t key = 'a';
  for (const Size &s : sizes) {
    SCOPED_TRACE(std::to_string(s.rows) + "x" + std::to_string(s.cols));
    ASSERT_OK(child_set_winsize(&client, s.rows, s.cols));
    ASSERT_TRUE(next_frame_is(&peer, window_frame(s.rows, s.cols)));
    ASSERT_OK(child_write(&client, std::string(1, static_cast<char>(key))));
    ASSERT_TRUE(next_frame_is(&peer, input_frame(key)));
    key++;
  }
  EXPECT_TRUE(child_running(&client)) << child_describe(&client);
}

// Hundreds of changes back to back while console output floods in, in
// batches small enough that no frame is dropped: the output comes out whole
// and in order, at least one report follows and the last carries the final
// size (reports may be fewer than changes, as pending SIGWINCHes merge, but
// never more), and brantel keeps running.
TEST_F(Terminal, ResizeStormDuringOutputFlood) {
  ASSERT_TRUE(remember_station(VETH_CLIENT_IF, 0, VETH_PEER_MAC));  // the screen: output alone
  start();
  ASSERT_TRUE(next_frame_is(&peer, window_frame(70, 300)));

  constexpr int BATCHES = 30, FRAMES_PER_BATCH = 20;  // a change after every other frame
  constexpr unsigned short FINAL_ROWS = 201, FINAL_COLS = 99;  // no storm size has 201 rows
  std::string expected = BANNER + "\r\n";
  std::vector<EthFrame> reports;
  // Takes what has arrived, so the peer's queue stays short.
  auto take_arrived = [&]() {
    EthFrame f;
    while (rawpeer_recv(&peer, &f, 0, CONSOLE_ETHERTYPE).ok) reports.push_back(f);
  };
  int resizes = 0;
  for (int b = 0; b < BATCHES; b++) {
    std::string last;
    for (int i = 0; i < FRAMES_PER_BATCH; i++) {
      char payload[32];
      snprintf(payload, sizeof payload, "<%03d.%02d>", b, i);
      last = payload + std::string(static_cast<size_t>(i % 7), '#');
      expected += last;
      send_output(last);
      if (i % 2 == 0) {
        int n = resizes++;
        ASSERT_OK(child_set_winsize(&client, static_cast<unsigned short>(20 + n % 150),
                                    static_cast<unsigned short>(40 + n % 200)));
      }
    }
    ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, last, WAIT_MS));
    take_arrived();
  }
  ASSERT_OK(child_set_winsize(&client, FINAL_ROWS, FINAL_COLS));
  resizes++;

  // Reports until the one of the final size; every report is of the final
  // size from then on, as the key typed after it shows.
  const Bytes final_report = window_frame(FINAL_ROWS, FINAL_COLS);
  auto is_final = [&](const EthFrame &f) { return head(f, 4) == final_report; };
  while (reports.empty() || !is_final(reports.back())) {
    EthFrame f;
    ASSERT_OK(rawpeer_recv(&peer, &f, WAIT_MS, CONSOLE_ETHERTYPE))
        << reports.size() << " reports, none of the final size";
    reports.push_back(f);
  }
  ASSERT_OK(child_write(&client, "z"));
  for (;;) {
    EthFrame f;
    ASSERT_OK(rawpeer_recv(&peer, &f, WAIT_MS, CONSOLE_ETHERTYPE));
    if (head(f, 5) == input_frame('z')) break;
    reports.push_back(f);
    EXPECT_TRUE(is_final(f)) << "after the final report: " << hex_text(f.body);
  }

  for (const EthFrame &f : reports) {
    ASSERT_GE(f.body.size(), 4u);
    EXPECT_EQ(f.body[0], FRAME_WINDOW_SIZE) << hex_text(f.body);
  }
  RecordProperty("changes", resizes);
  RecordProperty("reports", static_cast<int>(reports.size()));
  EXPECT_GE(reports.size(), 1u);
  EXPECT_LE(static_cast<int>(reports.size()), resizes);
  EXPECT_TRUE(child_running(&client)) << child_describe(&client);
  EXPECT_EQ(client.out, expected);
}

struct Vanish {
  const char *name;
  bool hup_ignored;  // started with SIGHUP ignored, as under nohup
};

void PrintTo(const Vanish &v, std::ostream *os) { *os << v.name; }

class VanishedTerminal : public Terminal, public testing::WithParamInterface<Vanish> {};

// A terminal whose other side goes away (its window closed) hangs up and
// ends brantel: by the hang-up signal, or, when that is ignored, by the end
// or failed read of input that follows. Its attributes cannot be read back
// then (every descriptor on it is hung up too).
TEST_P(VanishedTerminal, HangsUpAndEnds) {
  const Vanish &v = GetParam();
  if (v.hup_ignored) {
    std::string line = "trap '' HUP; exec " + std::string(BRANTEL_BIN) + " " + VETH_CLIENT_IF;
    ASSERT_OK(child_spawn(&client, "/bin/sh", {"-c", line}, on_pty(70, 300)));
    ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, BANNER, WAIT_MS));
  } else {
    start();
  }
  ASSERT_TRUE(next_frame_is(&peer, window_frame(70, 300)));
  close(client.out_fd);
  client.in_fd = client.out_fd = -1;
  ASSERT_TRUE(next_frame_is(&peer, {FRAME_HANGUP, 0}));
  ASSERT_OK(child_wait_end(&client, WAIT_MS));
  int status = client.wait_status;
  if (v.hup_ignored)
    EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1))
        << child_describe(&client);
  else
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << child_describe(&client);
}

INSTANTIATE_TEST_SUITE_P(Ways, VanishedTerminal,
                         testing::Values(Vanish{"SIGHUP", false}, Vanish{"SIGHUPIgnored", true}),
                         [](const testing::TestParamInfo<Vanish> &p) { return p.param.name; });

struct WayOut {
  const char *name;
  int signo;  // 0: the close key
};

// Test names stay the same from one listing to the next.
void PrintTo(const WayOut &way, std::ostream *os) { *os << way.name; }

class TerminalRestored : public TerminalHeld, public testing::WithParamInterface<WayOut> {};

// Whatever happened in between (a resize, a key, console output), every way
// out once raw mode is on hangs up and leaves the terminal as it was before
// brantel started; a signal then still ends brantel as that signal.
TEST_P(TerminalRestored, AttributesComeBack) {
  const WayOut &way = GetParam();
  // SIGQUIT would leave a core file behind.
  rlimit no_core{0, 0};
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);

  start_held({VETH_CLIENT_IF}, true);
  ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, BANNER, WAIT_MS));
  ASSERT_FALSE(same_attributes(now(), before)) << "raw mode never came";
  ASSERT_TRUE(next_frame_is(&peer, window_frame(24, 80)));
  ASSERT_OK(child_set_winsize(&client, 33, 99));
  ASSERT_TRUE(next_frame_is(&peer, window_frame(33, 99)));
  ASSERT_OK(child_write(&client, "k"));
  ASSERT_TRUE(next_frame_is(&peer, input_frame('k')));
  ASSERT_TRUE(output_crosses("still here"));

  if (way.signo == 0) {
    ASSERT_OK(child_write(&client, "\x1d"));
    ASSERT_TRUE(next_frame_is(&peer, {FRAME_HANGUP, 0}));
    int code = -1;
    ASSERT_OK(child_wait_exit(&client, WAIT_MS, &code));
    EXPECT_EQ(code, 0);
  } else {
    ASSERT_EQ(child_signal(&client, way.signo), 0) << strerror(errno);
    ASSERT_TRUE(next_frame_is(&peer, {FRAME_HANGUP, 0}));
    ASSERT_OK(child_wait_end(&client, WAIT_MS));
    ASSERT_TRUE(WIFSIGNALED(client.wait_status)) << child_describe(&client);
    EXPECT_EQ(WTERMSIG(client.wait_status), way.signo) << strsignal(WTERMSIG(client.wait_status));
  }
  EXPECT_TRUE(same_attributes(now(), before));
}

// One row per way the code takes: the close key; a signal from outside,
// through the handler every such signal shares (which ones reach it is
// checked below); a fault's own signal, which is not held while the
// handlers are set.
INSTANTIATE_TEST_SUITE_P(WaysOut, TerminalRestored,
                         testing::Values(WayOut{"CloseKey", 0}, WayOut{"SIGTERM", SIGTERM},
                                         WayOut{"SIGSEGV", SIGSEGV}),
                         [](const testing::TestParamInfo<WayOut> &p) { return p.param.name; });

// Every signal that would end brantel is caught (and so hangs up as SIGTERM
// does above), as the kernel shows it in /proc.
TEST_F(Terminal, EveryEndingSignalIsCaught) {
  start();
  ASSERT_TRUE(next_frame_is(&peer, window_frame(70, 300)));
  const std::string status = file_text("/proc/" + std::to_string(client.pid) + "/status");
  const size_t at = status.find("SigCgt:\t");
  ASSERT_NE(at, std::string::npos) << status;
  const unsigned long long caught = std::stoull(status.substr(at + 8, 16), nullptr, 16);
  for (int signo : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGABRT,
                    SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
                    SIGIO, SIGPWR, SIGSTKFLT})
    EXPECT_TRUE(caught >> (signo - 1) & 1) << sigabbrev_np(signo) << " not caught";
}

// brantel leads its own session here (forkpty), so its process group is
// orphaned and the kernel discards a stop: SIGTSTP must leave it raw and
// working, the close key included.
TEST_F(Terminal, StopInOrphanedGroupStaysRaw) {
  start();
  ASSERT_EQ(getsid(client.pid), client.pid) << "not a session leader: the test shows nothing";
  ASSERT_TRUE(next_frame_is(&peer, window_frame(70, 300)));
  const int slave = open(ptsname(client.out_fd), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0) << strerror(errno);
  ASSERT_EQ(child_signal(&client, SIGTSTP), 0) << strerror(errno);
  // The key may be read before the stop is served, but the stop is pending
  // by then and is served before the next read: the second key goes out
  // alone (in line mode it would wait for a line end) after the stop has
  // been dealt with.
  EthFrame f;
  for (char key : {'k', 'j'}) {
    ASSERT_OK(child_write(&client, std::string(1, key)));
    do {
      ASSERT_OK(rawpeer_recv(&peer, &f, WAIT_MS, CONSOLE_ETHERTYPE)) << child_describe(&client);
    } while (f.body[0] == FRAME_WINDOW_SIZE);
    EXPECT_EQ(hex_text(head(f, 5)), hex_text(input_frame(key)));
  }
  termios t;
  ASSERT_EQ(tcgetattr(slave, &t), 0) << strerror(errno);
  close(slave);
  EXPECT_FALSE(t.c_lflag & (ICANON | ISIG | ECHO)) << attributes_text(t);
  ASSERT_OK(child_write(&client, "\x1d"));
  ASSERT_TRUE(next_frame_is(&peer, {FRAME_HANGUP, 0}));
  int code = -1;
  ASSERT_OK(child_wait_exit(&client, WAIT_MS, &code));
  EXPECT_EQ(code, 0);
}

// Off a terminal a signal hangs up all the same. A scan holds no session:
// a hang-up from it could only end the session of another brantel on this
// machine, so a signal ends it without one.
TEST_F(Terminal, SignalOnPipesHangsUpScanDoesNot) {
  struct Case {
    std::vector<std::string> args;
    int signo;
    Bytes first;  // the frame that shows the loop runs
    bool hangs_up;
  };
  const Case cases[] = {
      {{VETH_CLIENT_IF, "02:00:00:00:00:0a"}, SIGTERM, input_frame('x'), true},
      {{VETH_CLIENT_IF, "scan"}, SIGINT, {FRAME_SCAN_REQUEST, 0, 0, 4}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Child p;
    ASSERT_OK(child_spawn(&p, BRANTEL_BIN, c.args));
    ASSERT_OK(child_write(&p, "x"));
    ASSERT_TRUE(next_frame_is(&peer, c.first));
    ASSERT_EQ(child_signal(&p, c.signo), 0) << strerror(errno);
    if (c.hangs_up) {
      ASSERT_TRUE(next_frame_is(&peer, {FRAME_HANGUP, 0}));
    }
    ASSERT_OK(child_wait_end(&p, WAIT_MS));
    EXPECT_TRUE(WIFSIGNALED(p.wait_status) && WTERMSIG(p.wait_status) == c.signo)
        << child_describe(&p);
    EthFrame f;
    EXPECT_FALSE(rawpeer_recv(&peer, &f, 300, CONSOLE_ETHERTYPE).ok) << hex_text(f.body);
  }
}

// On pipes there is no terminal: nothing to make raw and no size to report.
// The failed attribute read is told only in debug mode; the banner comes
// and input is relayed all the same.
TEST_F(Terminal, StdinNotATerminal) {
  struct Case {
    std::vector<std::string> args;
    bool told;
  };
  // To the peer by its address: without one, pipes scan first.
  const Case cases[] = {{{VETH_CLIENT_IF, "02:00:00:00:00:0a"}, false},
                        {{VETH_CLIENT_IF, "02:00:00:00:00:0a", "debug"}, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Child p;
    ASSERT_OK(child_spawn(&p, BRANTEL_BIN, c.args));
    ASSERT_OK(child_wait_for(&p, CHILD_STDERR, BANNER, WAIT_MS));
    size_t error = p.err.find("ERROR tcgetattr!\n");
    if (c.told) {
      ASSERT_NE(error, std::string::npos) << p.err;
      EXPECT_LT(error, p.err.find(BANNER));
    } else {
      EXPECT_EQ(error, std::string::npos) << p.err;
    }
    EXPECT_EQ(p.out.find("ERROR tcgetattr!"), std::string::npos);
    ASSERT_OK(child_write(&p, "x"));
    ASSERT_TRUE(next_frame_is(&peer, input_frame('x'))) << "the first frame is the input";
    child_close_stdin(&p);
    int code = -1;
    ASSERT_OK(child_wait_exit(&p, WAIT_MS, &code));
    EXPECT_EQ(code, 0);
  }
}

// Scan mode leaves the terminal as it is (line editing, echo and the
// unusual settings stay) and a window change sends nothing.
TEST_F(TerminalHeld, ScanModeLeavesTerminalAlone) {
  start_held({VETH_CLIENT_IF, "scan"}, true);
  EthFrame f;
  ASSERT_OK(rawpeer_recv(&peer, &f, WAIT_MS, CONSOLE_ETHERTYPE));
  EXPECT_EQ(mac_text(f.dst), "ff:ff:ff:ff:ff:ff");
  EXPECT_EQ(hex_text(head(f, 4)), hex_text({FRAME_SCAN_REQUEST, 0, 0, 4}));
  EXPECT_TRUE(same_attributes(now(), before));

  ASSERT_TRUE(output_crosses("link up"));
  ASSERT_OK(child_set_winsize(&client, 50, 120));
  // Output after the change shows the loop went past it.
  send_output("after the resize");
  ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, "after the resize", WAIT_MS));
  EXPECT_FALSE(rawpeer_recv(&peer, &f, 300, CONSOLE_ETHERTYPE).ok) << hex_text(f.body);
  EXPECT_TRUE(same_attributes(now(), before));
  EXPECT_EQ(client.out.find(BANNER), std::string::npos);
  EXPECT_TRUE(child_running(&client)) << child_describe(&client);
}

}  // namespace
