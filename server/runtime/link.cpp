// The interface and the packet socket. The interface may go down or be
// deleted and created again (a veth or a USB adapter that comes back): the
// socket then reports ENETDOWN and, once the interface is gone, receives
// nothing ever again. The server then closes it, looks for an interface of
// the same name once a second, and when one is there brings it up, resolves
// its index again and binds a new socket. The send queue's frames go out
// here too. What the consoles are to hear of (room again, the interface
// back) is returned to the loop, which tells them: nothing here calls a
// console.
#include "server/runtime/link.h"

#include "plumbing/clock.h"
#include "plumbing/deadline.h"
#include "server/sys/server_log.h"
#include "server/runtime/watch.h"
#include "wire/batch.h"
#include "wire/frame.h"
#include "wire/link.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

constexpr long long LINK_RETRY_MS = 1000;
// After the interface's own queue dropped a frame (ENOBUFS), the next try.
constexpr long long TX_RETRY_MS = 1;

static void set_link_retry(ServerRuntime *rt, Deadline at_ms) {
  rt->link_retry_at_ms = at_ms;
  server_link_rearm(rt);
}

static void close_socket(ServerRuntime *rt) {
  if (rt->packet_fd >= 0) server_link_count_drops(rt, clock_now_ms(), true);
  server_unwatch_socket(rt);
  if (rt->packet_fd >= 0 && close(rt->packet_fd) != 0 && errno != EINTR)
    server_log_always("close: %s", strerror(errno));
  rt->packet_fd = -1;
}

static int attach_filter(const ServerRuntime *rt, int fd) {
  if (rt->rx_filter.empty()) return 0;
  sock_fprog prog{};
  prog.len = static_cast<unsigned short>(rt->rx_filter.size());
  prog.filter = const_cast<sock_filter *>(rt->rx_filter.data());
  return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog);
}

int server_link_set_filter(ServerRuntime *rt) {
  if (rt->packet_fd < 0) return 0;
  return attach_filter(rt, rt->packet_fd);
}

// Opens the packet socket and binds it to the console EtherType on the one
// interface. Non-blocking, so that a full transmit queue drops a frame
// instead of stalling the server.
static int open_and_bind(ServerRuntime *rt, const char **failed) {
  const int ifindex = rt->ifindex;
  int fd = link_open_packet_socket(SOCK_NONBLOCK);
  if (fd < 0) {
    *failed = "socket";
    return -1;
  }
  // The worker's share of the frames, set while the socket takes none:
  // none reaches two workers, none is lost between them.
  if (attach_filter(rt, fd) != 0) {
    int e = errno;
    close(fd);
    errno = e;
    *failed = "SO_ATTACH_FILTER";
    return -1;
  }
  // A big paste arrives faster than a program reads it: let the kernel
  // queue it rather than drop it. Not fatal when refused, but said: loss is
  // then likelier (and counted, see server_link_count_drops).
  int got = 0;
  socklen_t len = sizeof got;
  // Each worker's socket is as the first one: only that one tells.
  if (rt->worker != 0)
    (void)link_set_receive_buffer(fd, SERVER_RECEIVE_BUFFER);
  else if (link_set_receive_buffer(fd, SERVER_RECEIVE_BUFFER) != 0)
    server_log_always("%s: receive buffer of %d bytes: %s", rt->ifname, SERVER_RECEIVE_BUFFER,
                      strerror(errno));
  else if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &got, &len) != 0)
    server_log_always("%s: SO_RCVBUF: %s", rt->ifname, strerror(errno));
  else if (got < 2 * SERVER_RECEIVE_BUFFER)
    server_log_always("%s: receive buffer limited to %d bytes (net.core.rmem_max; asked for %d):"
                      " a large paste may lose frames",
                      rt->ifname, got / 2, SERVER_RECEIVE_BUFFER);
  if (link_bind_packet_socket(fd, ifindex) != 0) {
    int e = errno;
    close(fd);
    errno = e;
    *failed = "bind";
    return -1;
  }
  return fd;
}

// The interface's own address, which frames from real stations never
// carry as their source. A new interface of the same name may have another.
static void learn_own_address(ServerRuntime *rt, int ioctl_fd) {
  ifreq ifr{};
  snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", rt->ifname);
  if (ioctl(ioctl_fd, SIOCGIFHWADDR, &ifr) != 0) {
    server_log_always("%s: SIOCGIFHWADDR: %s: frames from its own address are not told apart",
                      rt->ifname, strerror(errno));
    rt->state.have_own_mac = 0;
    return;
  }
  memcpy(rt->state.own_mac, ifr.ifr_hwaddr.sa_data, 6);
  rt->state.have_own_mac = ifr.ifr_hwaddr.sa_family == ARPHRD_ETHER;
}

int server_link_open(ServerRuntime *rt, const char **failed) {
  int ioctl_fd = link_open_ioctl_socket();
  if (ioctl_fd < 0) {
    *failed = "socket";
    return -1;
  }
  int up = link_bring_up(ioctl_fd, rt->ifname, failed);
  int e = errno;
  if (up == 0) learn_own_address(rt, ioctl_fd);
  close(ioctl_fd);
  if (up != 0) {
    errno = e;
    return -2;
  }
  rt->ifindex = static_cast<int>(if_nametoindex(rt->ifname));
  if (rt->ifindex == 0) {
    *failed = "if_nametoindex";
    errno = ENODEV;
    return -2;
  }
  int fd = open_and_bind(rt, failed);
  if (fd < 0) return -1;
  rt->packet_fd = fd;
  set_link_retry(rt, DEADLINE_NONE);
  server_watch_socket(rt);
  return 0;
}

int server_link_open_beside(ServerRuntime *rt, const ServerRuntime *first, const char **failed) {
  rt->ifindex = first->ifindex;
  memcpy(rt->state.own_mac, first->state.own_mac, 6);
  rt->state.have_own_mac = first->state.have_own_mac;
  int fd = open_and_bind(rt, failed);
  if (fd < 0) {
    // Tried again a second later, as after an outage.
    set_link_retry(rt, deadline_after(clock_now_ms(), LINK_RETRY_MS));
    return -1;
  }
  rt->packet_fd = fd;
  set_link_retry(rt, DEADLINE_NONE);
  server_watch_socket(rt);
  return 0;
}

// The socket went with the interface: closed, said, looked for again a
// second later. What waited for it is lost with it; the consoles' output
// goes to their backlogs until the interface is back.
static void lose_link(ServerRuntime *rt, int err) {
  close_socket(rt);
  if (rt->worker == 0)
    server_log_always("%s is down or gone (%s): waiting for it to come back", rt->ifname,
                      strerror(err));
  set_link_retry(rt, deadline_after(clock_now_ms(), LINK_RETRY_MS));
  (void)repeated_end(&rt->link_retry_fault);
  server_txq_drop(&rt->tx, rt->tx.count);
}

ServerLinkNews server_link_lost(ServerRuntime *rt, int err) {
  if (rt->packet_fd < 0) return SERVER_LINK_QUIET;
  lose_link(rt, err);
  return server_tx_flush(rt);
}

ServerLinkNews server_link_retry(ServerRuntime *rt) {
  if (rt->packet_fd >= 0 || !deadline_passed(rt->link_retry_at_ms, clock_now_ms()))
    return SERVER_LINK_QUIET;
  return server_link_try(rt);
}

ServerLinkNews server_link_try(ServerRuntime *rt) {
  if (rt->packet_fd >= 0) return SERVER_LINK_QUIET;
  set_link_retry(rt, deadline_after(clock_now_ms(), LINK_RETRY_MS));
  if (if_nametoindex(rt->ifname) == 0) return SERVER_LINK_QUIET;  // not back yet: quietly wait
  const char *failed = "";
  if (server_link_open(rt, &failed) != 0) {
    // Tried again a second later; said once.
    if (repeated_first(&rt->link_retry_fault, "cannot be used yet") && rt->worker == 0)
      server_log_always("%s is there but cannot be used yet (%s: %s): trying every second",
                        rt->ifname, failed, strerror(errno));
    return SERVER_LINK_QUIET;
  }
  if (rt->worker == 0)
    server_log_always("%s: back (index %d): serving again", rt->ifname, rt->ifindex);
  return SERVER_LINK_BACK;
}

static void block(ServerRuntime *rt, ServerTxBlocked why) {
  rt->tx_blocked = why;
  server_timers_arm(&rt->timers, SERVER_TIMER_TX,
                    why == SERVER_TX_WAIT_TIME ? deadline_after(clock_now_ms(), TX_RETRY_MS)
                                               : DEADLINE_NONE);
  server_watch_socket(rt);
}

// The socket takes frames again: sending goes on at the end of each pass.
static void unblock(ServerRuntime *rt) {
  rt->tx_blocked = SERVER_TX_FLOWING;
  server_timers_arm(&rt->timers, SERVER_TIMER_TX, DEADLINE_NONE);
  server_watch_socket(rt);
}

// A frame the socket refuses for itself (one larger than the interface's
// MTU, say) is given up and the rest goes on: said once for a run of the
// same reason (plumbing's say-once record), not for every frame.
static void tell_refused(ServerRuntime *rt, int err) {
  const std::string reason = strerror(err);
  if (repeated_first(&rt->tx_refused_fault, reason))
    server_log_always("sendmmsg: %s: a frame of %u bytes dropped (said once)", reason.c_str(),
                      static_cast<unsigned>(server_txq_at(&rt->tx, 0)->buf->len));
}

// Hands the queued frames to the socket until it takes no more (blocked:
// the rest waits) or none is left; a lost interface drops them.
static void send_queued(ServerRuntime *rt) {
  static_assert(SERVER_TX_SLOTS <= FRAME_BATCH_MAX, "the whole queue goes in one call");
  thread_local FrameBatch batch;  // each worker its own
  ServerTxQueue *q = &rt->tx;
  // The consoles' frames take turns (server/core/turns.h).
  if (q->count > 1) server_txq_interleave(q);
  while (q->count > 0 && rt->packet_fd >= 0) {
    for (int i = 0; i < q->count; i++) {
      const ServerTxFrame *f = server_txq_at(q, i);
      frame_batch_set(&batch, i, f->buf->data, f->buf->len);
      frame_fill_address(&batch.addr[i], rt->ifindex, f->dest);
    }
    int sent = sendmmsg(rt->packet_fd, batch.msgs, static_cast<unsigned>(q->count), 0);
    if (sent > 0) {
      server_txq_drop(q, sent);
      continue;
    }
    const int err = errno;
    if (sent < 0 && err == EINTR) continue;
    if (sent < 0 && (err == EAGAIN || err == EWOULDBLOCK)) {
      block(rt, SERVER_TX_WAIT_ROOM);
      return;
    }
    if (sent < 0 && err == ENOBUFS) {
      block(rt, SERVER_TX_WAIT_TIME);
      return;
    }
    if (sent < 0 && link_is_outage_error(err)) {
      lose_link(rt, err);
      return;
    }
    tell_refused(rt, err);
    server_txq_drop(q, 1);
  }
  if (q->count > 0) server_txq_drop(q, q->count);  // no socket: nowhere to go
}

ServerLinkNews server_tx_flush(ServerRuntime *rt) {
  send_queued(rt);
  // Blocked before and nothing left waiting now: the parked consoles may go
  // on.
  if (rt->tx.count > 0 || rt->tx_blocked == SERVER_TX_FLOWING) return SERVER_LINK_QUIET;
  unblock(rt);
  return SERVER_LINK_ROOM;
}

bool server_tx_make_room(ServerRuntime *rt, int frames) {
  if (server_txq_room(&rt->tx) >= frames) return true;
  // Only a queue that flows is sent from here, and sending it cannot make
  // room for parked consoles (there are none while it flows): there is
  // nothing for them to hear.
  if (rt->tx_blocked == SERVER_TX_FLOWING) send_queued(rt);
  return server_txq_room(&rt->tx) >= frames;
}

void server_link_frames_seen(ServerRuntime *rt, long long now_ms) {
  if (rt->drops_check_at_ms == DEADLINE_NONE)
    rt->drops_check_at_ms = deadline_after(now_ms, SERVER_DROPS_CHECK_MS);
}

void server_link_count_drops(ServerRuntime *rt, long long now_ms, bool final) {
  if (!final && !deadline_passed(rt->drops_check_at_ms, now_ms)) return;
  rt->drops_check_at_ms = DEADLINE_NONE;
  if (rt->packet_fd >= 0) {
    // Reading the counters resets them.
    tpacket_stats st{};
    socklen_t len = sizeof st;
    if (getsockopt(rt->packet_fd, SOL_PACKET, PACKET_STATISTICS, &st, &len) != 0)
      server_log_always("%s: PACKET_STATISTICS: %s", rt->ifname, strerror(errno));
    else
      rt->drops_unlogged += st.tp_drops;
  }
  if (rt->drops_unlogged == 0) return;
  if (!final && now_ms < rt->drops_log_at_ms) {
    // Told when the next line is due.
    rt->drops_check_at_ms = rt->drops_log_at_ms;
    return;
  }
  rt->drops_total += rt->drops_unlogged;
  server_log_always("%s: receive queue full: %llu frames from stations dropped (%llu since start)",
                    rt->ifname, rt->drops_unlogged, rt->drops_total);
  rt->drops_unlogged = 0;
  rt->drops_log_at_ms = now_ms + SERVER_DROPS_LOG_MS;
}

void server_link_rearm(ServerRuntime *rt) {
  server_timers_arm(&rt->timers, SERVER_TIMER_LINK, server_link_next_deadline(rt));
}

Deadline server_link_next_deadline(const ServerRuntime *rt) {
  return deadline_earliest(rt->link_retry_at_ms, rt->drops_check_at_ms);
}
