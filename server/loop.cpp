// The server's one loop: the packet socket, every console's terminal and the
// signal pipe in one poll, with the nearest timer (a restart, a SIGKILL
// after a hang-up, a look for a lost interface) as its timeout.
#include "server/loop.h"

#include "server/clock.h"
#include "server/console.h"
#include "server/link.h"
#include "server/log.h"
#include "server/output.h"
#include "server/serial_console.h"
#include "wire/frame.h"
#include "wire/link.h"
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

// One line per refused frame with -v, at most a few a second; the ones not
// logged are counted in the next line.
static void log_refusal(ServerRuntime *rt, const ServerAction *a, const char *why) {
  if (rt->verbose == 0) return;
  if (!rate_bucket_take(&rt->refusal_log, &REFUSAL_LOG_RULE, a->at_ms, 1)) {
    rt->refusals_unlogged++;
    return;
  }
  char mac[18];
  mac_format(a->station, mac);
  char more[64] = "";
  if (rt->refusals_unlogged > 0)
    snprintf(more, sizeof more, " (and %lu more not logged)", rt->refusals_unlogged);
  rt->refusals_unlogged = 0;
  const char *what = a->type == FRAME_SCAN_REQUEST  ? "scan request"
                     : a->type == FRAME_WINDOW_SIZE ? "window size"
                                                    : "input";
  if (a->console < 0)
    server_log(rt, "%s from %s ignored: %s%s", what, mac, why, more);
  else
    server_log(rt, "console %d: %s from %s ignored: %s%s",
               rt->state.consoles[static_cast<size_t>(a->console)].number, what, mac,
               why, more);
}

static void carry_out(ServerRuntime *rt, const ServerAction *a) {
  char mac[18];
  mac_format(a->station, mac);
  if (a->kind == SERVER_ACT_SCAN_REPLIES) {
    const long long replies = static_cast<long long>(rt->state.consoles.size());
    if (scan_limiter_allow(&rt->scan_limit, a->station, replies, a->at_ms))
      send_scan_replies(rt, a->station);
    else
      log_refusal(rt, a, "too many scan requests");
    return;
  }
  if (a->kind == SERVER_ACT_REFUSE) {
    if (a->refusal == SERVER_REFUSED_NOT_ALLOWED) {
      log_refusal(rt, a, "not on the allow-list");
    } else {
      char owner[18];
      mac_format(rt->state.consoles[static_cast<size_t>(a->console)].station, owner);
      char why[40];
      snprintf(why, sizeof why, "owned by %s", owner);
      log_refusal(rt, a, why);
    }
    return;
  }
  ServerConsole *c = &rt->state.consoles[static_cast<size_t>(a->console)];
  switch (a->kind) {
    case SERVER_ACT_END_SESSION:
      console_end_session(rt, c);
      break;
    case SERVER_ACT_ATTACH:
      if (a->replaces_idle) {
        char old[18];
        mac_format(c->station, old);
        server_log(rt, "console %d: owner %s idle for %lld s: replaced", c->number, old,
                   (a->at_ms - c->heard_ms) / 1000);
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
      server_apply_attachment(&rt->state, a);
      console_queue_input(rt, c, a->bytes, a->count);
      break;
    case SERVER_ACT_SET_SIZE:
      server_apply_attachment(&rt->state, a);
      console_set_size(c, a->rows, a->cols);
      break;
    default:
      break;
  }
}

static void receive_frames(ServerRuntime *rt) {
  uint8_t body[FRAME_MAX];
  for (int i = 0; i < RX_PER_PASS && rt->packet_fd >= 0; i++) {
    sockaddr_ll from{};
    socklen_t fromlen = sizeof from;
    ssize_t n = recvfrom(rt->packet_fd, body, sizeof body, MSG_DONTWAIT,
                         reinterpret_cast<sockaddr *>(&from), &fromlen);
    if (n < 0) {
      if (link_is_outage_error(errno))
        server_link_lost(rt, errno);
      else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        server_log_say("recvfrom: %s", strerror(errno));
      return;
    }
    if (from.sll_halen != 6) continue;
    ServerReceived rx;
    rx.protocol = ntohs(from.sll_protocol);
    rx.pkttype = from.sll_pkttype;
    memcpy(rx.sender, from.sll_addr, 6);
    rx.body = body;
    rx.count = static_cast<size_t>(n);
    rx.now_ms = server_now_ms();
    server_link_frames_seen(rt, rx.now_ms);
    ServerActions actions;
    server_dispatch(&rt->state, &rx, &actions);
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
  if (g_reopen_logs) {
    g_reopen_logs = 0;
    bool any = false;
    for (ServerConsole &c : rt->state.consoles) {
      consolelog_reopen(&c.log, c.number);
      any = any || !c.log.path.empty();
    }
    if (any) server_log(rt, "console logs reopened");
  }
  return g_stop_requested ? 1 : 0;
}

static void earliest(long long *next, long long at) {
  if (at >= 0 && (*next < 0 || at < *next)) *next = at;
}

static int poll_timeout(const ServerRuntime *rt, long long now) {
  long long next = -1;
  for (const ServerConsole &c : rt->state.consoles) earliest(&next, console_next_deadline(&c));
  earliest(&next, server_link_next_deadline(rt));
  if (next < 0) return -1;
  if (next <= now) return 0;
  return next - now > INT_MAX ? INT_MAX : static_cast<int>(next - now);
}

void server_run_loop(ServerRuntime *rt) {
  std::vector<pollfd> fds;
  std::vector<size_t> owner;  // console index of fds[2...]
  for (;;) {
    if (g_stop_requested) return;
    fds.clear();
    owner.clear();
    fds.push_back(pollfd{rt->signal_pipe[0], POLLIN, 0});
    // While the interface is away the socket is closed: poll ignores -1.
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
      server_log_say("poll: %s", strerror(errno));
      return;
    }

    if (ready > 0) {
      if (fds[0].revents != 0 && read_signals(rt)) return;
      if (fds[1].revents != 0 && rt->packet_fd == fds[1].fd) receive_frames(rt);
      for (size_t k = 2; k < fds.size(); k++) {
        ServerConsole *c = &rt->state.consoles[owner[k - 2]];
        // The program may have been reaped or hung up in this pass already.
        if (c->master != fds[k].fd || fds[k].revents == 0) continue;
        if (fds[k].revents & POLLOUT) console_write_input(rt, c);
        if (fds[k].revents & (POLLIN | POLLHUP | POLLERR)) console_read_output(rt, c);
      }
    }

    long long now = server_now_ms();
    console_kill_overdue(rt, now);
    for (ServerConsole &c : rt->state.consoles) serial_console_tick(&c, now);
    server_link_retry(rt);
    server_link_count_drops(rt, now, false);
    for (ServerConsole &c : rt->state.consoles)
      if (c.pid < 0 && c.restart_at_ms >= 0 && c.restart_at_ms <= now)
        console_start(rt, &c);
  }
}
