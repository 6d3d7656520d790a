// The driver's station on a link: testkit's raw peer bound to the console
// EtherType, and the burst that sends output frames as fast as the socket
// takes them.
#include "bench/driver.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

bool peer_open(Peer *p, const BenchLink &link, std::string *why) {
  p->link = &link;
  // Bound to the console EtherType: the socket sees the frames that arrive
  // on the peer end, not the ones it sends itself.
  KitResult r = rawpeer_open(&p->raw, link.peer_if, BENCH_ETHERTYPE);
  if (!r.ok) {
    *why = "peer: " + r.why;
    return false;
  }
  int big = 4 << 20;
  if (setsockopt(p->raw.fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big) != 0) {
    *why = std::string("peer SO_RCVBUFFORCE: ") + strerror(errno);
    return false;
  }
  return true;
}

int peer_send_output(const Peer *p, int count, int payload) {
  std::string text(static_cast<size_t>(payload), 'a');
  for (int i = 0; i < payload; i++) text[static_cast<size_t>(i)] = static_cast<char>('a' + i % 26);
  std::vector<uint8_t> frame = eth_wire(eth_frame(p->link->client_mac, p->link->peer_mac,
                                                  BENCH_ETHERTYPE, console_body(1, 0, text)));

  enum { BATCH = 64 };
  iovec iov = {frame.data(), frame.size()};
  mmsghdr batch[BATCH];
  memset(batch, 0, sizeof batch);
  for (mmsghdr &m : batch) {
    m.msg_hdr.msg_iov = &iov;
    m.msg_hdr.msg_iovlen = 1;
  }
  int sent = 0;
  while (sent < count) {
    unsigned want = static_cast<unsigned>(std::min(count - sent, static_cast<int>(BATCH)));
    int n = sendmmsg(p->raw.fd, batch, want, 0);
    if (n < 0) {
      if (errno == EINTR || errno == ENOBUFS) continue;
      break;
    }
    sent += n;
  }
  return sent;
}

bool peer_wait_frame(const Peer *p, uint8_t type, int timeout_ms, int64_t *at) {
  const int64_t deadline = clock_now_ns() + static_cast<int64_t>(timeout_ms) * 1000000;
  EthFrame f;
  for (;;) {
    int64_t left_ms = (deadline - clock_now_ns()) / 1000000;
    if (left_ms < 0) return false;
    if (!rawpeer_recv(&p->raw, &f, static_cast<int>(left_ms) + 1, BENCH_ETHERTYPE).ok)
      return false;
    if (!f.body.empty() && f.body[0] == type) {
      if (at != nullptr) *at = clock_now_ns();
      return true;
    }
  }
}
