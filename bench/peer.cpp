#include "bench/driver.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/netlink.h>
#include <linux/packet_diag.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <algorithm>

static void parse_mac(const char *text, uint8_t mac[6]) {
  unsigned v[6] = {};
  sscanf(text, "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  for (int i = 0; i < 6; i++) mac[i] = static_cast<uint8_t>(v[i]);
}

bool peer_open(Peer *p, const BenchLink &link, std::string *why) {
  p->link = link;
  p->ifindex = static_cast<int>(if_nametoindex(link.peer_if));
  if (p->ifindex == 0) {
    *why = "no peer interface";
    return false;
  }
  // Bound to the console EtherType: the socket sees the frames that arrive
  // on the peer end, not the ones it sends itself.
  p->fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(BENCH_ETHERTYPE));
  if (p->fd < 0) {
    *why = std::string("peer socket: ") + strerror(errno);
    return false;
  }
  sockaddr_ll addr;
  memset(&addr, 0, sizeof addr);
  addr.sll_family = AF_PACKET;
  addr.sll_protocol = htons(BENCH_ETHERTYPE);
  addr.sll_ifindex = p->ifindex;
  if (bind(p->fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    *why = std::string("peer bind: ") + strerror(errno);
    return false;
  }
  int big = 4 << 20;
  setsockopt(p->fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
  return true;
}

int peer_send_output(const Peer *p, int count, int payload) {
  uint8_t frame[14 + 1500];
  parse_mac(p->link.client_mac, frame);
  parse_mac(p->link.peer_mac, frame + 6);
  frame[12] = static_cast<uint8_t>(BENCH_ETHERTYPE >> 8);
  frame[13] = static_cast<uint8_t>(BENCH_ETHERTYPE & 0xff);
  int length = payload + 4;
  frame[14] = 1;
  frame[15] = 0;
  frame[16] = static_cast<uint8_t>(length >> 8);
  frame[17] = static_cast<uint8_t>(length & 0xff);
  for (int i = 0; i < payload; i++) frame[18 + i] = static_cast<uint8_t>('a' + i % 26);
  size_t size = 14 + static_cast<size_t>(length);

  enum { BATCH = 64 };
  iovec iov = {frame, size};
  mmsghdr batch[BATCH];
  memset(batch, 0, sizeof batch);
  for (mmsghdr &m : batch) {
    m.msg_hdr.msg_iov = &iov;
    m.msg_hdr.msg_iovlen = 1;
  }
  int sent = 0;
  while (sent < count) {
    unsigned want = static_cast<unsigned>(std::min(count - sent, static_cast<int>(BATCH)));
    int n = sendmmsg(p->fd, batch, want, 0);
    if (n < 0) {
      if (errno == EINTR || errno == ENOBUFS) continue;
      break;
    }
    sent += n;
  }
  return sent;
}

bool peer_wait_frame(const Peer *p, uint8_t type, int timeout_ms, int64_t *at) {
  int64_t deadline = now_ns() + static_cast<int64_t>(timeout_ms) * 1000000;
  uint8_t frame[2048];
  for (;;) {
    int64_t left_ms = (deadline - now_ns()) / 1000000;
    if (left_ms < 0) return false;
    pollfd pfd = {p->fd, POLLIN, 0};
    int r = poll(&pfd, 1, static_cast<int>(left_ms) + 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = recv(p->fd, frame, sizeof frame, MSG_DONTWAIT);
    if (n < 15) continue;
    if (frame[14] == type) {
      if (at != nullptr) *at = now_ns();
      return true;
    }
  }
}

void peer_drain(const Peer *p) {
  uint8_t frame[2048];
  while (recv(p->fd, frame, sizeof frame, MSG_DONTWAIT) > 0) {
  }
}

// Socket inodes held by a process, from the links in /proc/PID/fd.
static std::set<unsigned> socket_inodes(pid_t pid) {
  std::set<unsigned> inodes;
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return inodes;
  while (dirent *e = readdir(d)) {
    char target[64];
    std::string path = dir + "/" + e->d_name;
    ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    unsigned ino = 0;
    if (sscanf(target, "socket:[%u]", &ino) == 1) inodes.insert(ino);
  }
  closedir(d);
  return inodes;
}

SockStats sockstats_of(pid_t pid) {
  SockStats st;
  std::set<unsigned> mine = socket_inodes(pid);
  int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return st;
  struct {
    nlmsghdr nlh;
    packet_diag_req req;
  } msg;
  memset(&msg, 0, sizeof msg);
  msg.nlh.nlmsg_len = sizeof msg;
  msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.nlh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  msg.req.sdiag_family = AF_PACKET;
  msg.req.pdiag_show = PACKET_SHOW_MEMINFO;
  if (send(fd, &msg, sizeof msg, 0) != static_cast<ssize_t>(sizeof msg)) {
    close(fd);
    return st;
  }
  alignas(nlmsghdr) char buf[16384];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    int left = static_cast<int>(n);
    for (nlmsghdr *h = reinterpret_cast<nlmsghdr *>(buf); NLMSG_OK(h, left);
         h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
        close(fd);
        return st;
      }
      auto *m = static_cast<packet_diag_msg *>(NLMSG_DATA(h));
      if (mine.count(m->pdiag_ino) == 0) continue;
      int alen = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *m));
      for (rtattr *a = reinterpret_cast<rtattr *>(m + 1); RTA_OK(a, alen);
           a = RTA_NEXT(a, alen)) {
        if (a->rta_type != PACKET_DIAG_MEMINFO) continue;
        if (RTA_PAYLOAD(a) < sizeof(uint32_t) * (SK_MEMINFO_DROPS + 1)) continue;
        const auto *v = static_cast<const uint32_t *>(RTA_DATA(a));
        st.known = true;
        st.drops += v[SK_MEMINFO_DROPS];
        st.rcvbuf = v[SK_MEMINFO_RCVBUF];
      }
    }
  }
  close(fd);
  return st;
}
