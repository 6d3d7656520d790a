// brantel-server under a storm of forged attach/hang-up pairs: the keystroke
// echo on another console, quiet and during the storm, and the processor
// time the server uses meanwhile.
#include "bench/driver.h"

#include "testkit/text.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

namespace {

const uint8_t OWNER[6] = {0x02, 0, 0, 0, 0, 0xa1};

std::vector<uint8_t> frame_bytes(const uint8_t src[6], const std::vector<uint8_t> &body) {
  return eth_wire(eth_frame(BENCH_LINKS[0].peer_mac, src, BENCH_ETHERTYPE, body));
}

constexpr int64_t ECHO_WAIT_NS = 5000000000LL;

// One key to console 0 (which runs cat on a raw terminal) until its echo
// comes back to OWNER; microseconds, or a negative value when none came
// within ECHO_WAIT_NS.
double echo_us(const RawPeer *station, const std::vector<uint8_t> &key) {
  const int64_t t0 = clock_now_ns();
  if (send(station->fd, key.data(), key.size(), 0) != static_cast<ssize_t>(key.size()))
    return -1;
  const int64_t deadline = t0 + ECHO_WAIT_NS;
  for (;;) {
    const int64_t left_ms = (deadline - clock_now_ns()) / 1000000;
    if (left_ms < 0) return -1;
    EthFrame f;
    if (!rawpeer_recv(station, &f, static_cast<int>(left_ms) + 1, BENCH_ETHERTYPE).ok) return -1;
    if (f.body.size() >= 5 && f.body[0] == 1 && f.body[1] == 0 && memcmp(f.dst, OWNER, 6) == 0)
      return static_cast<double>(clock_now_ns() - t0) / 1e3;
  }
}

// Pairs from forged stations to console 1, `rate` a second in batches every
// 10 ms, until stop; returns how many were sent.
void storm(const RawPeer *station, bool with_key, int rate, std::atomic<bool> *stop,
           std::atomic<long> *sent) {
  const std::vector<uint8_t> empty = {0x04, 0x01, 0x00, 0x04}, key = {0x04, 0x01, 0x00, 0x05, 'k'};
  const auto start = std::chrono::steady_clock::now();
  long n = 0;
  for (int tick = 0; !stop->load(); tick++) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * tick));
    for (int k = 0; k < rate / 100; k++, n++) {
      const uint8_t forged[6] = {0x02, 0x66, static_cast<uint8_t>(n >> 16),
                                 static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 0x01};
      const std::vector<uint8_t> a = frame_bytes(forged, with_key ? key : empty);
      const std::vector<uint8_t> h = frame_bytes(forged, {0x02, 0x01});
      if (send(station->fd, a.data(), a.size(), 0) < 0 || send(station->fd, h.data(), h.size(), 0) < 0)
        break;
    }
  }
  sent->store(n);
}

// Echo samples, one every 2 ms, for ms milliseconds. A key whose echo does
// not come in time counts as the wait (a lower bound) and as unanswered.
void sample_echo(const RawPeer *station, int ms, std::vector<double> *us, long *unanswered) {
  const std::vector<uint8_t> key = frame_bytes(OWNER, {0x04, 0x00, 0x00, 0x05, 'e'});
  const int64_t end = clock_now_ns() + static_cast<int64_t>(ms) * 1000000;
  while (clock_now_ns() < end) {
    double v = echo_us(station, key);
    if (v < 0) {
      v = static_cast<double>(ECHO_WAIT_NS) / 1e3;
      ++*unanswered;
    }
    us->push_back(v);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

bool run_storm(const std::string &server, bool with_key, int rate, int storm_ms,
               StormResult *r, std::string *why) {
  *r = StormResult();
  const BenchLink &l = BENCH_LINKS[0];
  Program srv = {"brantel-server",
                 {server, "-c", "0:stty raw -echo; exec cat", "-c",
                  "1:PS1='$ ' exec /bin/sh -i", l.peer_if},
                 {},
                 ""};
  Child s;
  if (!program_start(&s, srv, false, why)) return false;
  RawPeer station, stormer;
  KitResult k = rawpeer_open(&station, l.client_if, BENCH_ETHERTYPE);
  if (k.ok) k = rawpeer_open(&stormer, l.client_if, BENCH_ETHERTYPE);
  bool ok = k.ok;
  if (!ok) *why = k.why;
  // The first key attaches OWNER to console 0, once the server answers.
  const std::vector<uint8_t> key = frame_bytes(OWNER, {0x04, 0x00, 0x00, 0x05, 'e'});
  bool answered = false;
  for (int i = 0; ok && i < 5 && !answered; i++) answered = echo_us(&station, key) >= 0;
  if (ok && !answered) {
    ok = false;
    *why = "console 0 does not echo";
  }
  // Quiet samples before and after the storm, so a slow moment of the
  // machine weighs less on the baseline.
  long quiet_lost = 0;
  if (ok) sample_echo(&station, 1000, &r->quiet_us, &quiet_lost);
  if (ok) {
    std::atomic<bool> stop{false};
    std::atomic<long> sent{0};
    const ProcUsage before = proc_usage(s.pid);
    const int64_t t0 = clock_now_ns();
    std::thread t(storm, &stormer, with_key, rate, &stop, &sent);
    sample_echo(&station, storm_ms, &r->storm_us, &r->unanswered);
    stop.store(true);
    t.join();
    const int64_t t1 = clock_now_ns();
    const ProcUsage after = proc_usage(s.pid);
    r->pairs = sent.load();
    r->seconds = static_cast<double>(t1 - t0) / 1e9;
    r->server_share = before.ok && after.ok ? 100.0 * static_cast<double>(after.cpu_ns - before.cpu_ns) /
                                                  static_cast<double>(t1 - t0)
                                            : -1;
    // Until the server has caught up with the storm, then quiet again.
    for (int i = 0; i < 10 && echo_us(&station, key) < 0; i++) {
    }
    sample_echo(&station, 1000, &r->quiet_us, &quiet_lost);
  }
  if (child_signal(&s, SIGTERM) == 0) {
    int code = 0;
    (void)child_wait_exit(&s, 5000, &code);
  }
  r->log = s.err;
  r->ok = ok;
  return ok;
}

// The bytes of the first logged line holding `needle`, with its line end;
// 0 when none.
static size_t line_bytes(const std::string &log, const std::string &needle) {
  const size_t at = log.find(needle);
  if (at == std::string::npos) return 0;
  const size_t begin = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
  const size_t end = log.find('\n', at);
  return end == std::string::npos ? 0 : end + 1 - begin;
}

bool run_storm_log(const std::string &server, StormLogKind kind, int rate, int storm_ms,
                   StormLogResult *r, std::string *why) {
  *r = StormLogResult();
  const BenchLink &l = BENCH_LINKS[0];
  const bool serial = kind == STORM_LOG_SERIAL_KEY || kind == STORM_LOG_BREAKS;
  int master = -1, slave = -1;
  char tty[64] = "";
  if (serial && openpty(&master, &slave, tty, nullptr, nullptr) != 0) {
    *why = std::string("openpty: ") + strerror(errno);
    return false;
  }
  if (serial) (void)fcntl(master, F_SETFL, O_NONBLOCK);  // drained as it comes
  Program srv = {"brantel-server", {server, "-v", "-c", "0:exec cat", l.peer_if}, {}, ": started"};
  if (serial) {
    // The server's lock file goes to a /run/lock of its own, not the machine's.
    const std::string settings = kind == STORM_LOG_BREAKS ? ",break=\\x1cb" : ",settle=0";
    srv.argv = {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                "mount -t tmpfs brantel-bench /run/lock && exec \"$0\" \"$@\"", server, "-v",
                "-s", "0:" + std::string(tty) + settings, l.peer_if};
    srv.ready = ": opened";
  }
  Child s;
  if (!program_start(&s, srv, false, why)) {
    if (serial) (void)close(master), (void)close(slave);
    return false;
  }
  RawPeer stormer;
  KitResult k = rawpeer_open(&stormer, l.client_if, BENCH_ETHERTYPE);
  if (!k.ok) {
    *why = k.why;
    child_kill(&s);
    if (serial) (void)close(master), (void)close(slave);
    return false;
  }
  child_pump(&s, 100);
  const size_t before = s.err.size();
  const bool key = kind != STORM_LOG_EMPTY;
  const std::vector<uint8_t> input = key ? std::vector<uint8_t>{0x04, 0x00, 0x00, 0x05, 'k'}
                                         : std::vector<uint8_t>{0x04, 0x00, 0x00, 0x04},
                             hangup = {0x02, 0x00};
  std::vector<uint8_t> breaks = {0x04, 0x00, 0x05, 0x7c};  // 1400 bytes of break strings
  for (int i = 0; i < 700; i++) breaks.insert(breaks.end(), {0x1c, 'b'});
  const uint8_t owner[6] = {0x02, 0x67, 0, 0, 0, 0x01};
  const std::vector<uint8_t> owner_breaks = frame_bytes(owner, breaks);
  const int64_t t0 = clock_now_ns();
  long n = 0;
  char drain[4096];
  for (int tick = 0; tick < storm_ms / 10; tick++) {
    for (int i = 0; i < rate / 100; i++, n++) {
      if (kind == STORM_LOG_BREAKS) {
        if (send(stormer.fd, owner_breaks.data(), owner_breaks.size(), 0) < 0) break;
        continue;
      }
      const uint8_t forged[6] = {0x02, 0x67, static_cast<uint8_t>(n >> 16),
                                 static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 0x01};
      const std::vector<uint8_t> a = frame_bytes(forged, input), h = frame_bytes(forged, hangup);
      if (send(stormer.fd, a.data(), a.size(), 0) < 0 || send(stormer.fd, h.data(), h.size(), 0) < 0)
        break;
    }
    // Read the log (and what reaches the device) until the next tick.
    const int64_t next = t0 + static_cast<int64_t>(tick + 1) * 10000000;
    for (int64_t left; (left = next - clock_now_ns()) > 0;) {
      if (serial) (void)!read(master, drain, sizeof drain);
      child_pump(&s, static_cast<int>(left / 1000000) + 1);
    }
  }
  r->seconds = static_cast<double>(clock_now_ns() - t0) / 1e9;
  r->pairs = n;
  child_pump(&s, 1000);
  r->log_bytes = s.err.size() - before;
  r->pair_bytes = kind == STORM_LOG_BREAKS
                      ? 700 * line_bytes(s.err, ": BREAK dropped")
                      : line_bytes(s.err, ": attached ") + line_bytes(s.err, ": detached ") +
                            line_bytes(s.err, ": hang-up: ") +
                            line_bytes(s.err, " bytes of input discarded") +
                            line_bytes(s.err, ": handed over");
  if (child_signal(&s, SIGTERM) == 0) {
    int code = 0;
    (void)child_wait_exit(&s, 5000, &code);
  }
  rawpeer_close(&stormer);
  if (serial) (void)close(master), (void)close(slave);
  r->log = s.err;
  return true;
}
