// brantel-server's own figures, with the driver's raw station as the
// connecting station: the keystroke echo of a server offering 256 consoles
// against one offering 1, and the frames a bulk stream takes.
#include "bench/driver.h"

#include "testkit/text.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

// A server on the program's end of the link (the station is the driver's
// raw peer on the other end), with `consoles` consoles all running command.
bool start_server(Child *c, const std::string &server, const BenchLink &l, int consoles,
                  const std::string &command, std::string *why) {
  std::vector<std::string> argv = {server, "-v"};
  for (int n = 0; n < consoles; n++) {
    argv.push_back("-c");
    argv.push_back(std::to_string(n) + ":" + command);
  }
  argv.push_back(l.client_if);
  Program p = {"brantel-server (" + std::to_string(consoles) + ")", argv, {}, ""};
  if (!program_spawn(c, p, false, why)) return false;
  KitResult r = child_wait_for(c, CHILD_STDERR, ": started (pid", 30000, consoles);
  if (!r.ok) *why = p.label + ": " + r.why;
  return r.ok;
}

void stop_server(Child *c) {
  if (c->pid > 0 && child_signal(c, SIGTERM) == 0) {
    int code = 0;
    (void)child_wait_exit(c, 5000, &code);
  }
}

// Sends a frame body from the station to the server.
bool station_send(const Peer *p, const std::vector<uint8_t> &body) {
  return rawpeer_send(&p->raw, eth_frame(p->link->client_mac, p->link->peer_mac,
                                         BENCH_ETHERTYPE, body))
      .ok;
}

// A window-size report attaches the station to console 0; its program's
// first output (printed once its terminal is raw) then comes back.
bool attach(const Peer *p, std::string *why) {
  rawpeer_drain(&p->raw);
  if (!station_send(p, {6, 0, 24, 80}) || !peer_wait_frame(p, 1, 5000, nullptr)) {
    *why = "the server's console did not answer the station";
    return false;
  }
  clock_sleep_ms(20);
  rawpeer_drain(&p->raw);
  return true;
}

}  // namespace

bool run_server_echo(const Peer *peers[2], const std::string &server, int rounds, int samples,
                     ServerEchoResult *r, std::string *why) {
  const int counts[2] = {1, 256};
  const std::string command = "stty raw -echo; echo ready; exec cat";
  Child srv[2];
  for (int i = 0; i < 2; i++)
    if (!start_server(&srv[i], server, *peers[i]->link, counts[i], command, why)) return false;
  bool ok = attach(peers[0], why) && attach(peers[1], why);
  const std::vector<uint8_t> key = {4, 0, 0, 5, 'a'};
  auto one = [&](int i, double *us) {
    const int64_t t0 = clock_now_ns();
    int64_t t1 = 0;
    if (!station_send(peers[i], key) || !peer_wait_frame(peers[i], 1, 2000, &t1)) {
      *why = "a key typed to the server of " + std::to_string(counts[i]) +
             " consoles was not echoed";
      return false;
    }
    *us = static_cast<double>(t1 - t0) / 1e3;
    return true;
  };
  double warm;
  for (int k = 0; k < 50 && ok; k++) ok = one(0, &warm) && one(1, &warm);
  for (int round = 0; round < rounds && ok; round++) {
    std::vector<double> us[2];
    ProcUsage before[2] = {proc_usage(srv[0].pid), proc_usage(srv[1].pid)};
    for (int n = 0; n < samples && ok; n++) {
      for (int k = 0; k < 2 && ok; k++) {
        const int i = n % 2 == 0 ? k : 1 - k;  // neither always first
        double v = 0;
        ok = one(i, &v);
        us[i].push_back(v);
      }
    }
    if (!ok) break;
    for (int i = 0; i < 2; i++) {
      ProcUsage after = proc_usage(srv[i].pid);
      r->median_us[i].push_back(median(us[i]));
      r->cpu_us_per_key[i].push_back(static_cast<double>(after.cpu_ns - before[i].cpu_ns) /
                                     1e3 / samples);
    }
  }
  for (Child &c : srv) stop_server(&c);
  return ok;
}

bool run_server_paste(const Peer *peer, const std::string &server, uint64_t bytes,
                      ServerPasteResult *r, std::string *why) {
  Child srv;
  if (!start_server(&srv, server, *peer->link, 1,
                    "stty raw -echo; echo ready; sleep 1; exec cat >/dev/null", why))
    return false;
  bool ok = attach(peer, why);
  clock_sleep_ms(200);
  r->before_kib = child_status_kib(srv.pid, "VmRSS");
  std::vector<uint8_t> body(4 + 1496, 'p');
  body[0] = 4;
  body[1] = 0;
  body[2] = static_cast<uint8_t>(body.size() >> 8);
  body[3] = static_cast<uint8_t>(body.size() & 0xff);
  // Paced a little, as a terminal's reads would be, so that most of it is
  // queued rather than lost in the socket.
  for (uint64_t at = 0; ok && at < bytes; at += 1496) {
    ok = station_send(peer, body);
    r->sent += 1496;
    if ((at / 1496) % 64 == 63) clock_sleep_ms(1);
  }
  clock_sleep_ms(1500);  // the program reads it all
  r->peak_kib = child_status_kib(srv.pid, "VmHWM");
  clock_sleep_ms(2000);
  r->after_kib = child_status_kib(srv.pid, "VmRSS");
  stop_server(&srv);
  if (ok && (r->before_kib < 0 || r->after_kib < 0)) {
    *why = "the server's resident size could not be read";
    ok = false;
  }
  if (!ok && why->empty()) *why = "the paste could not be sent";
  return ok;
}

bool bench_stream_file(uint64_t bytes, std::string *path, std::string *why) {
  char name[] = "/tmp/brantel-bench-stream-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) {
    *why = std::string("mkstemp: ") + strerror(errno);
    return false;
  }
  *path = name;
  std::string block(1 << 20, ' ');
  for (size_t i = 0; i < block.size(); i++) block[i] = static_cast<char>(' ' + (i * 7 + i / 97) % 95);
  bool ok = true;
  for (uint64_t at = 0; at < bytes && ok; at += block.size()) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), bytes - at));
    ok = write(fd, block.data(), n) == static_cast<ssize_t>(n);
  }
  if (!ok) *why = std::string("writing ") + name + ": " + strerror(errno);
  close(fd);
  return ok;
}

std::string bench_stream_command(const std::string &path) {
  return "stty raw -echo; echo go; head -c 1 >/dev/null; cat " + path + "; exec sleep 100000";
}

void bench_count_stream(const Peer *peer, uint64_t bytes, ServerStreamResult *r) {
  static uint8_t frame[2048];
  int64_t last = clock_now_ns();
  const int64_t t0 = last;
  while (r->bytes < bytes) {
    ssize_t n = recv(peer->raw.fd, frame, sizeof frame, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (clock_now_ns() - last > 3000000000LL) break;
      pollfd p = {peer->raw.fd, POLLIN, 0};
      (void)poll(&p, 1, 100);
      continue;
    }
    if (n < 0) break;
    // SOCK_RAW: the Ethernet header (14 bytes) opens each frame.
    if (n < 18 || frame[14] != 1 || frame[15] != 0) continue;
    const size_t length = static_cast<size_t>(frame[16]) << 8 | frame[17];
    if (length < 4 || length + 14 > static_cast<size_t>(n)) continue;
    r->frames++;
    r->short_frames += length < 1500;
    r->bytes += length - 4;
    last = clock_now_ns();
  }
  r->seconds = static_cast<double>(last - t0) / 1e9;
}

std::string bench_stream_short(uint64_t got, uint64_t bytes) {
  if (got == bytes) return "";
  return "the stream arrived short: " + std::to_string(got) + " of " + std::to_string(bytes) +
         " bytes";
}

bool run_server_stream(const Peer *peer, const std::string &server, uint64_t bytes,
                       ServerStreamResult *r, std::string *why) {
  std::string path;
  if (!bench_stream_file(bytes, &path, why)) return false;
  Child srv;
  bool ok = start_server(&srv, server, *peer->link, 1, bench_stream_command(path), why) &&
            attach(peer, why) && station_send(peer, {4, 0, 0, 5, 'x'});
  ProcUsage before = proc_usage(srv.pid);
  if (ok) bench_count_stream(peer, bytes, r);
  r->server_cpu_ns = proc_usage(srv.pid).cpu_ns - before.cpu_ns;
  stop_server(&srv);
  unlink(path.c_str());
  if (ok && r->bytes != bytes) {
    *why = bench_stream_short(r->bytes, bytes);
    ok = false;
  }
  return ok;
}

// Waits up to timeout_us for a scan reply; *at is when it came.
static bool scan_reply_within(const Peer *peer, int64_t timeout_us, int64_t *at) {
  const int64_t deadline = clock_now_ns() + timeout_us * 1000;
  EthFrame f;
  for (int64_t now = clock_now_ns(); now < deadline; now = clock_now_ns()) {
    const int64_t left = deadline - now;
    pollfd p = {peer->raw.fd, POLLIN, 0};
    const timespec wait = {static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
    if (ppoll(&p, 1, &wait, nullptr) <= 0) continue;
    while (rawpeer_recv(&peer->raw, &f, 0, BENCH_ETHERTYPE).ok)
      if (!f.body.empty() && f.body[0] == 3) {
        *at = clock_now_ns();
        return true;
      }
  }
  return false;
}

// A server of 16 consoles from its spawn to its first scan reply (a scan
// from a new station every 200 us, so no station's limit holds one back,
// and the figure is not a whole number of the scans' interval), then its
// threads' wake-ups and processor time while nobody uses it.
bool run_server_start(const Peer *peer, const std::string &server,
                      const std::vector<std::string> &options, int idle_ms,
                      ServerStartResult *r, std::string *why) {
  std::vector<std::string> argv = {server};
  argv.insert(argv.end(), options.begin(), options.end());
  for (int n = 0; n < 16; n++) {
    argv.push_back("-c");
    argv.push_back(std::to_string(n) + ":exec sleep 100000");
  }
  argv.push_back(peer->link->client_if);
  Program p = {"brantel-server (16)", argv, {}, ""};
  rawpeer_drain(&peer->raw);
  Child c;
  const int64_t t0 = clock_now_ns();
  if (!program_spawn(&c, p, false, why)) return false;
  int64_t t1 = 0;
  bool answered = false;
  for (int i = 0; i < 25000 && !answered; i++) {
    const uint8_t station[6] = {0x02, 0, 0x5c, static_cast<uint8_t>(i >> 16),
                                static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
    (void)rawpeer_send(&peer->raw, eth_frame(peer->link->client_mac, station, BENCH_ETHERTYPE,
                                             {0, 0, 0, 4}));
    answered = scan_reply_within(peer, 200, &t1);
  }
  if (!answered) {
    *why = "no scan reply within 5 s";
    stop_server(&c);
    return false;
  }
  r->start_ms = static_cast<double>(t1 - t0) / 1e6;
  (void)child_wait_for(&c, CHILD_STDERR, ": started (pid", 10000, 16);
  clock_sleep_ms(300);
  const ProcUsage u0 = proc_usage(c.pid);
  clock_sleep_ms(idle_ms);
  const ProcUsage u1 = proc_usage(c.pid);
  stop_server(&c);
  if (!u0.ok || !u1.ok) {
    *why = "cannot read /proc for the idle server";
    return false;
  }
  r->idle_wakeups = u1.ctxt_switches - u0.ctxt_switches;
  r->idle_cpu_ns = u1.cpu_ns - u0.cpu_ns;
  return true;
}
