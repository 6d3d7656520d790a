/*
 * Sends and receives whole Ethernet frames on one interface through an AF_PACKET raw socket.
 * rawpeer_open binds the socket and fills the RawPeer; rawpeer_send and rawpeer_recv refuse to
 * work while its descriptor is negative. A frame leaves as the bytes eth_wire lays out from an
 * EthFrame, and rawpeer_recv takes the same 14-byte header apart again. eth_frame and console_body
 * only build values and need no open peer.
 */
#include "testkit/rawpeer.h"

#include "plumbing/clock.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

RawPeer::~RawPeer() { rawpeer_close(this); }

KitResult rawpeer_open(RawPeer *p, const std::string &ifname, int ethertype) {
  // Reopening gives up the old socket first, and p->fd is set only after bind has worked, so a
  // failed open leaves the peer closed.
  rawpeer_close(p);
  unsigned idx = if_nametoindex(ifname.c_str());
  if (idx == 0) return kit_fail("no interface " + ifname + ": " + strerror(errno));
  // Protocol 0 receives nothing until bind names the interface, so no frame
  // of another interface slips in between.
  int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
  if (fd < 0) return kit_fail(std::string("socket(AF_PACKET): ") + strerror(errno));
  sockaddr_ll sll{};
  sll.sll_family = AF_PACKET;
  // The kernel wants the EtherType in network order here, ETH_P_ALL included.
  sll.sll_protocol = htons(static_cast<uint16_t>(ethertype < 0 ? ETH_P_ALL : ethertype));
  sll.sll_ifindex = static_cast<int>(idx);
  if (bind(fd, reinterpret_cast<sockaddr *>(&sll), sizeof sll) != 0) {
    // close may change errno, so the reason bind failed is kept first.
    int e = errno;
    close(fd);
    return kit_fail("bind to " + ifname + ": " + strerror(e));
  }
  p->fd = fd;
  p->ifindex = static_cast<int>(idx);
  p->ifname = ifname;
  return kit_ok();
}

void rawpeer_close(RawPeer *p) {
  if (p->fd >= 0) close(p->fd);
  p->fd = -1;
}

KitResult rawpeer_send(const RawPeer *p, const EthFrame &f) {
  if (p->fd < 0) return kit_fail("peer not open");
  std::vector<uint8_t> wire = eth_wire(f);
  sockaddr_ll sll{};
  sll.sll_family = AF_PACKET;
  // The header on the wire comes from the frame's own bytes; this address picks the interface.
  sll.sll_ifindex = p->ifindex;
  sll.sll_halen = 6;
  memcpy(sll.sll_addr, f.dst, 6);
  ssize_t n = sendto(p->fd, wire.data(), wire.size(), 0, reinterpret_cast<sockaddr *>(&sll), sizeof sll);
  if (n < 0) return kit_fail("sendto on " + p->ifname + ": " + strerror(errno));
  if (static_cast<size_t>(n) != wire.size())
    return kit_fail("short send: " + std::to_string(n) + " of " + std::to_string(wire.size()));
  return kit_ok();
}

KitResult rawpeer_recv(const RawPeer *p, EthFrame *out, int timeout_ms, int ethertype) {
  if (p->fd < 0) return kit_fail("peer not open");
  // The deadline is fixed once, so interrupted calls and dropped frames use up the same timeout
  // instead of restarting it.
  long long deadline = clock_now_ms() + timeout_ms;
  int skipped = 0;
  for (;;) {
    long long left = deadline - clock_now_ms();
    // A negative timeout would make poll wait without end; zero still picks up a frame already
    // queued.
    if (left < 0) left = 0;
    pollfd pfd{p->fd, POLLIN, 0};
    int r = poll(&pfd, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return kit_fail(std::string("poll: ") + strerror(errno));
    if (r == 0) {
      std::string why = "no frame";
      if (ethertype >= 0) {
        char t[16];
        snprintf(t, sizeof t, "%04x", ethertype);
        why += std::string(" of EtherType 0x") + t;
      }
      return kit_fail(why + " on " + p->ifname + " within " + std::to_string(timeout_ms) + " ms (" +
                      std::to_string(skipped) + " others dropped)");
    }
    uint8_t buf[65536];
    sockaddr_ll from{};
    socklen_t fromlen = sizeof from;
    ssize_t n = recvfrom(p->fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fromlen);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kit_fail(std::string("recvfrom: ") + strerror(errno));
    if (from.sll_pkttype == PACKET_OUTGOING || n < ETH_HLEN) continue;
    // Bytes 0x68 and 0x11 give 0x6811, in host order like the ethertype argument.
    uint16_t type = static_cast<uint16_t>(buf[12] << 8 | buf[13]);
    if (ethertype >= 0 && type != ethertype) {
      skipped++;
      continue;
    }
    memcpy(out->dst, buf, 6);
    memcpy(out->src, buf + 6, 6);
    out->ethertype = type;
    out->body.assign(buf + ETH_HLEN, buf + n);
    return kit_ok();
  }
}

int rawpeer_drain(const RawPeer *p) {
  int dropped = 0;
  uint8_t buf[2048];
  for (;;) {
    // MSG_DONTWAIT makes recv fail once the queue is empty, which ends the loop. A frame longer
    // than buf still goes in one call, as the kernel discards its rest.
    ssize_t n = recv(p->fd, buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return dropped;
    dropped++;
  }
}

EthFrame eth_frame(const uint8_t dst[6], const uint8_t src[6], uint16_t ethertype,
                   const std::vector<uint8_t> &body) {
  EthFrame f;
  memcpy(f.dst, dst, 6);
  memcpy(f.src, src, 6);
  f.ethertype = ethertype;
  f.body = body;
  return f;
}

std::vector<uint8_t> eth_wire(const EthFrame &f) {
  std::vector<uint8_t> wire(ETH_HLEN + f.body.size());
  memcpy(&wire[0], f.dst, 6);
  memcpy(&wire[6], f.src, 6);
  wire[12] = static_cast<uint8_t>(f.ethertype >> 8);
  wire[13] = static_cast<uint8_t>(f.ethertype & 0xff);
  // With an empty body wire has just 14 bytes, and index ETH_HLEN would lie past its end.
  if (!f.body.empty()) memcpy(&wire[ETH_HLEN], f.body.data(), f.body.size());
  return wire;
}

std::vector<uint8_t> console_body(uint8_t type, uint8_t console, const std::string &payload) {
  // Payload "hi" gives length 6, sent as 00 06. The field has 16 bits, so it holds the true length
  // only up to 65531 payload bytes.
  size_t len = 4 + payload.size();
  std::vector<uint8_t> b{type, console, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len & 0xff)};
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
