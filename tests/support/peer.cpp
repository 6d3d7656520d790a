#include "tests/support/peer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace {

long long now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

TestPeer::~TestPeer() { peer_close(this); }

testing::AssertionResult peer_open(TestPeer *p, const std::string &ifname) {
  peer_close(p);
  unsigned idx = if_nametoindex(ifname.c_str());
  if (idx == 0) return testing::AssertionFailure() << "no interface " << ifname << ": " << strerror(errno);
  // Protocol 0 receives nothing until bind names the interface, so no frame
  // of another interface slips in between.
  int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
  if (fd < 0) return testing::AssertionFailure() << "socket(AF_PACKET): " << strerror(errno);
  sockaddr_ll sll{};
  sll.sll_family = AF_PACKET;
  sll.sll_protocol = htons(ETH_P_ALL);
  sll.sll_ifindex = static_cast<int>(idx);
  if (bind(fd, reinterpret_cast<sockaddr *>(&sll), sizeof sll) != 0) {
    int e = errno;
    close(fd);
    return testing::AssertionFailure() << "bind to " << ifname << ": " << strerror(e);
  }
  p->fd = fd;
  p->ifindex = static_cast<int>(idx);
  p->ifname = ifname;
  return testing::AssertionSuccess();
}

void peer_close(TestPeer *p) {
  if (p->fd >= 0) close(p->fd);
  p->fd = -1;
}

testing::AssertionResult peer_send(const TestPeer *p, const EthFrame &f) {
  if (p->fd < 0) return testing::AssertionFailure() << "peer not open";
  std::vector<uint8_t> wire(ETH_HLEN + f.body.size());
  memcpy(&wire[0], f.dst, 6);
  memcpy(&wire[6], f.src, 6);
  wire[12] = static_cast<uint8_t>(f.ethertype >> 8);
  wire[13] = static_cast<uint8_t>(f.ethertype & 0xff);
  if (!f.body.empty()) memcpy(&wire[ETH_HLEN], f.body.data(), f.body.size());
  sockaddr_ll sll{};
  sll.sll_family = AF_PACKET;
  sll.sll_ifindex = p->ifindex;
  sll.sll_halen = 6;
  memcpy(sll.sll_addr, f.dst, 6);
  ssize_t n = sendto(p->fd, wire.data(), wire.size(), 0, reinterpret_cast<sockaddr *>(&sll), sizeof sll);
  if (n < 0) return testing::AssertionFailure() << "sendto on " << p->ifname << ": " << strerror(errno);
  if (static_cast<size_t>(n) != wire.size())
    return testing::AssertionFailure() << "short send: " << n << " of " << wire.size();
  return testing::AssertionSuccess();
}

testing::AssertionResult peer_recv(TestPeer *p, EthFrame *out, int timeout_ms, int ethertype) {
  if (p->fd < 0) return testing::AssertionFailure() << "peer not open";
  long long deadline = now_ms() + timeout_ms;
  int skipped = 0;
  for (;;) {
    long long left = deadline - now_ms();
    if (left < 0) left = 0;
    pollfd pfd{p->fd, POLLIN, 0};
    int r = poll(&pfd, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return testing::AssertionFailure() << "poll: " << strerror(errno);
    if (r == 0) {
      testing::AssertionResult res = testing::AssertionFailure();
      res << "no frame";
      if (ethertype >= 0) {
        char t[16];
        snprintf(t, sizeof t, "%04x", ethertype);
        res << " of EtherType 0x" << t;
      }
      return res << " on " << p->ifname << " within " << timeout_ms << " ms (" << skipped
                 << " others dropped)";
    }
    uint8_t buf[65536];
    sockaddr_ll from{};
    socklen_t fromlen = sizeof from;
    ssize_t n = recvfrom(p->fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fromlen);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return testing::AssertionFailure() << "recvfrom: " << strerror(errno);
    if (from.sll_pkttype == PACKET_OUTGOING || n < ETH_HLEN) continue;
    uint16_t type = static_cast<uint16_t>(buf[12] << 8 | buf[13]);
    if (ethertype >= 0 && type != ethertype) {
      skipped++;
      continue;
    }
    memcpy(out->dst, buf, 6);
    memcpy(out->src, buf + 6, 6);
    out->ethertype = type;
    out->body.assign(buf + ETH_HLEN, buf + n);
    return testing::AssertionSuccess();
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

std::vector<uint8_t> console_body(uint8_t type, uint8_t console, const std::string &payload) {
  size_t len = 4 + payload.size();
  std::vector<uint8_t> b{type, console, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len & 0xff)};
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

std::string mac_text(const uint8_t mac[6]) {
  char s[18];
  snprintf(s, sizeof s, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return s;
}

std::string hex_text(const std::vector<uint8_t> &bytes) {
  std::string s;
  char h[4];
  for (size_t i = 0; i < bytes.size(); i++) {
    snprintf(h, sizeof h, i ? " %02x" : "%02x", bytes[i]);
    s += h;
  }
  return s;
}

void PeerTest::SetUp() {
  SandboxTest::SetUp();
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(peer_open(&peer, SANDBOX_PEER_IF));
}
