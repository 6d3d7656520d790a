// The server's one loop: the packet socket, every console's terminal and the
// signal pipe in one poll, with the restart timer as its timeout.
#include "server/output.h"
#include "server/runtime.h"
#include "wire/frame.h"
#include "wire/mac.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

constexpr int RX_PER_PASS = 64;

static void send_scan_replies(ServerRuntime *rt, const uint8_t station[6]) {
  for (const ServerConsole &c : rt->state.consoles) {
    server_build_scan_reply(rt->buf, c.number);
    (void)frame_send_to(rt->packet_fd, rt->ifindex, station, rt->buf);
  }
}

static void carry_out(ServerRuntime *rt, const ServerAction *a) {
  char mac[18];
  mac_format(a->station, mac);
  if (a->kind == SERVER_ACT_SCAN_REPLIES) {
    send_scan_replies(rt, a->station);
    return;
  }
  ServerConsole *c = &rt->state.consoles[static_cast<size_t>(a->console)];
  switch (a->kind) {
    case SERVER_ACT_ATTACH:
      if (c->attached) {
        char old[18];
        mac_format(c->station, old);
        server_log(rt, "console %d: detached %s (replaced)", c->number, old);
      }
      server_apply_attachment(&rt->state, a);
      server_log(rt, "console %d: attached %s", c->number, mac);
      console_flush_backlog(rt, c);
      break;
    case SERVER_ACT_DETACH:
      server_apply_attachment(&rt->state, a);
      server_log(rt, "console %d: detached %s", c->number, mac);
      break;
    case SERVER_ACT_WRITE_INPUT:
      console_queue_input(c, a->bytes, a->count);
      break;
    case SERVER_ACT_SET_SIZE:
      console_set_size(c, a->rows, a->cols);
      break;
    case SERVER_ACT_SCAN_REPLIES:
      break;
  }
}

static void receive_frames(ServerRuntime *rt) {
  uint8_t body[FRAME_MAX];
  for (int i = 0; i < RX_PER_PASS; i++) {
    sockaddr_ll from{};
    socklen_t fromlen = sizeof from;
    ssize_t n = recvfrom(rt->packet_fd, body, sizeof body, MSG_DONTWAIT,
                         reinterpret_cast<sockaddr *>(&from), &fromlen);
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        fprintf(stderr, "brantel-server: recvfrom: %s\n", strerror(errno));
      return;
    }
    // The socket also sees the frames the server itself sends.
    if (from.sll_pkttype == PACKET_OUTGOING || from.sll_halen != 6) continue;
    ServerActions actions;
    server_dispatch(&rt->state, ntohs(from.sll_protocol), body,
                    static_cast<size_t>(n), from.sll_addr, &actions);
    for (int k = 0; k < actions.count; k++) carry_out(rt, &actions.list[k]);
  }
}

// Returns 1 when a signal asks the server to stop.
static int read_signals(ServerRuntime *rt) {
  unsigned char drain[64];
  while (read(rt->signal_pipe[0], drain, sizeof drain) > 0) {
  }
  if (g_child_ended) {
    g_child_ended = 0;
    console_reap(rt);
  }
  return g_stop_requested ? 1 : 0;
}

static int poll_timeout(const ServerRuntime *rt, long long now) {
  long long next = -1;
  for (const ServerConsole &c : rt->state.consoles)
    if (c.restart_at_ms >= 0 && (next < 0 || c.restart_at_ms < next))
      next = c.restart_at_ms;
  if (next < 0) return -1;
  if (next <= now) return 0;
  return next - now > INT_MAX ? INT_MAX : static_cast<int>(next - now);
}

void server_run_loop(ServerRuntime *rt) {
  std::vector<pollfd> fds;
  std::vector<size_t> owner;  // console index of fds[2...]
  for (;;) {
    fds.clear();
    owner.clear();
    fds.push_back(pollfd{rt->signal_pipe[0], POLLIN, 0});
    fds.push_back(pollfd{rt->packet_fd, POLLIN, 0});
    for (size_t i = 0; i < rt->state.consoles.size(); i++) {
      const ServerConsole &c = rt->state.consoles[i];
      if (c.master < 0 || c.master_hup) continue;
      short events = POLLIN;
      if (c.input.len > 0) events |= POLLOUT;
      fds.push_back(pollfd{c.master, events, 0});
      owner.push_back(i);
    }

    int ready = poll(fds.data(), fds.size(), poll_timeout(rt, server_now_ms()));
    if (ready < 0 && errno != EINTR) {
      fprintf(stderr, "brantel-server: poll: %s\n", strerror(errno));
      return;
    }

    if (ready > 0) {
      if (fds[0].revents != 0 && read_signals(rt)) return;
      if (fds[1].revents != 0) receive_frames(rt);
      for (size_t k = 2; k < fds.size(); k++) {
        ServerConsole *c = &rt->state.consoles[owner[k - 2]];
        // The program may have been reaped in this pass already.
        if (c->master != fds[k].fd || fds[k].revents == 0) continue;
        if (fds[k].revents & POLLOUT) console_write_input(c);
        if (fds[k].revents & (POLLIN | POLLHUP | POLLERR)) console_read_output(rt, c);
      }
    }

    long long now = server_now_ms();
    for (ServerConsole &c : rt->state.consoles)
      if (c.pid < 0 && c.restart_at_ms >= 0 && c.restart_at_ms <= now)
        console_start(rt, &c);
  }
}
