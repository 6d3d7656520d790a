// brantel-server with watchers: what eight watchers on absent stations cost
// the owner, against the same server with none, in the same run. The
// watchers are forged addresses that choose to watch and then are never
// heard again: their copies go out on the link and nobody takes them.
#include "bench/driver.h"

#include "testkit/text.h"

#include <linux/filter.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

constexpr int WATCHERS = 8;

bool start(Child *c, const std::string &server, const BenchLink &l, const std::string &command,
           std::string *why) {
  std::vector<std::string> argv = {server, "-v", "-c", "0,watch=any:" + command, l.client_if};
  Program p = {"brantel-server (shared)", argv, {}, ""};
  if (!program_spawn(c, p, false, why)) return false;
  KitResult r = child_wait_for(c, CHILD_STDERR, ": started (pid", 30000, 1);
  if (!r.ok) *why = p.label + ": " + r.why;
  return r.ok;
}

void stop(Child *c) {
  if (c->pid > 0 && child_signal(c, SIGTERM) == 0) {
    int code = 0;
    (void)child_wait_exit(c, 5000, &code);
  }
}

bool send_from(const Peer *p, const uint8_t src[6], const std::vector<uint8_t> &body) {
  return rawpeer_send(&p->raw, eth_frame(p->link->client_mac, src, BENCH_ETHERTYPE, body)).ok;
}

// The station's socket takes only frames addressed to it: the watchers'
// copies arrive on the same link and would otherwise fill its queue.
bool only_to_station(const Peer *p, std::string *why) {
  const uint8_t *m = p->link->peer_mac;
  const uint32_t hi = static_cast<uint32_t>(m[0]) << 24 | m[1] << 16 | m[2] << 8 | m[3];
  const uint32_t lo = static_cast<uint32_t>(m[4]) << 8 | m[5];
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 0),        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, hi, 0, 3),
      BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 4),        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, lo, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, 0xffff),            BPF_STMT(BPF_RET | BPF_K, 0),
  };
  sock_fprog prog = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  if (setsockopt(p->raw.fd, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) != 0) {
    *why = std::string("SO_ATTACH_FILTER: ") + strerror(errno);
    return false;
  }
  rawpeer_drain(&p->raw);
  return true;
}

bool detach_filter(const Peer *p) {
  int zero = 0;
  return setsockopt(p->raw.fd, SOL_SOCKET, SO_DETACH_FILTER, &zero, sizeof zero) == 0;
}

// The station attaches, then `watchers` forged stations choose to watch.
bool attach_with_watchers(const Peer *p, int watchers, std::string *why) {
  rawpeer_drain(&p->raw);
  if (!send_from(p, p->link->peer_mac, {6, 0, 24, 80}) || !peer_wait_frame(p, 1, 5000, nullptr)) {
    *why = "the server's console did not answer the station";
    return false;
  }
  for (int k = 0; k < watchers; k++) {
    const uint8_t w[6] = {0x02, 0, 0, 0, 0x77, static_cast<uint8_t>(k)};
    if (!send_from(p, w, {4, 0, 0, 6, 'w', '\r'})) {
      *why = "a watcher's choice could not be sent";
      return false;
    }
  }
  clock_sleep_ms(100);
  rawpeer_drain(&p->raw);
  return true;
}

}  // namespace

bool run_share_echo(const Peer *peers[2], const std::string &server, int rounds, int samples,
                    ShareEchoResult *r, std::string *why) {
  const std::string command = "stty raw -echo; echo ready; exec cat";
  Child srv[2];
  bool ok = true;
  for (int i = 0; i < 2 && ok; i++) ok = start(&srv[i], server, *peers[i]->link, command, why);
  for (int i = 0; i < 2 && ok; i++) ok = only_to_station(peers[i], why);
  for (int i = 0; i < 2 && ok; i++) ok = attach_with_watchers(peers[i], i == 0 ? 0 : WATCHERS, why);
  const std::vector<uint8_t> key = {4, 0, 0, 5, 'a'};
  auto one = [&](int i, double *us) {
    const int64_t t0 = clock_now_ns();
    int64_t t1 = 0;
    if (!send_from(peers[i], peers[i]->link->peer_mac, key) ||
        !peer_wait_frame(peers[i], 1, 2000, &t1)) {
      *why = "a key typed to the owner was not echoed";
      return false;
    }
    *us = static_cast<double>(t1 - t0) / 1e3;
    return true;
  };
  double warm;
  for (int k = 0; k < 50 && ok; k++) ok = one(0, &warm) && one(1, &warm);
  for (int round = 0; round < rounds && ok; round++) {
    std::vector<double> us[2];
    for (int n = 0; n < samples && ok; n++)
      for (int k = 0; k < 2 && ok; k++) {
        const int i = n % 2 == 0 ? k : 1 - k;  // neither always first
        double v = 0;
        ok = one(i, &v);
        us[i].push_back(v);
      }
    if (!ok) break;
    for (int i = 0; i < 2; i++) r->median_us[i].push_back(median(us[i]));
  }
  for (Child &c : srv) stop(&c);
  for (int i = 0; i < 2; i++) detach_filter(peers[i]);
  return ok;
}

bool run_share_stream(const Peer *peer, const std::string &server, uint64_t bytes, int watchers,
                      double *mb_per_s, std::string *why) {
  std::string path;
  if (!bench_stream_file(bytes, &path, why)) return false;
  Child srv;
  bool ok = start(&srv, server, *peer->link, bench_stream_command(path), why) &&
            only_to_station(peer, why) && attach_with_watchers(peer, watchers, why) &&
            send_from(peer, peer->link->peer_mac, {4, 0, 0, 5, 'x'});
  ServerStreamResult r;
  if (ok) bench_count_stream(peer, bytes, &r);
  stop(&srv);
  detach_filter(peer);
  unlink(path.c_str());
  if (ok && r.bytes != bytes) {
    *why = bench_stream_short(r.bytes, bytes);
    return false;
  }
  *mb_per_s = static_cast<double>(r.bytes) / r.seconds / 1e6;
  return ok;
}
