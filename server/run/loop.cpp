// The server's one loop: an epoll over the packet socket, the consoles'
// terminals and the signal pipe, each registered once, with the nearest
// deadline from the timer heap (a restart, a SIGKILL after a hang-up, a look
// for a lost interface) as its timeout. A pass costs what is ready, not what
// is offered: nothing in it visits every console. The loop is where the
// link's news reaches the consoles (hear_link) and where the consoles with
// output take their turns at the send queue.
#include "server/run/loop.h"
#include "server/consoles/console_log_file.h"

#include "plumbing/clock.h"
#include "server/consoles/console.h"
#include "server/core/send_queue.h"
#include "server/runtime/link.h"
#include "server/sys/server_log.h"
#include "server/runtime/verbose_log.h"
#include "server/runtime/notice_send.h"
#include "server/consoles/program_console.h"
#include "server/run/reload.h"
#include "server/runtime/share_send.h"
#include "server/run/service_manager.h"
#include "server/run/signals.h"
#include "server/run/workers.h"
#include "server/runtime/watch.h"
#include "wire/batch.h"
#include "wire/frame.h"
#include "wire/link.h"
#include "wire/mac.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// Frames taken from the socket in one call, and calls in one pass.
constexpr int RX_BATCH = 16;
constexpr int RX_CALLS_PER_PASS = 4;
constexpr int EVENTS_PER_WAIT = 64;

static void send_scan_replies(ServerRuntime *rt, const uint8_t station[6]) {
  // Replies the socket cannot take now are lost, as a reply on the wire may be.
  for (int number : rt->scan_numbers) {
    if (!server_tx_make_room(rt, 1)) return;
    server_txq_put_scan_reply(&rt->tx, station, number);
  }
  if (rt->state.directory >= 0 && server_tx_make_room(rt, 1))
    server_txq_put_scan_reply(&rt->tx, station, rt->state.directory);
}

// One line per refused frame with -v, within the limits of such lines.
static void log_refusal(ServerRuntime *rt, const ServerAction *a, const char *why) {
  if (rt->verbose == 0) return;
  char mac[18];
  mac_format(a->station, mac);
  const char *what = a->type == FRAME_SCAN_REQUEST  ? "scan request"
                     : a->type == FRAME_WINDOW_SIZE ? "window size"
                                                    : "input";
  if (a->console < 0)
    server_log_limited(rt, LOG_REFUSAL, a->at_ms, "%s from %s ignored: %s", what, mac, why);
  else
    server_log_limited(rt, LOG_REFUSAL, a->at_ms, "%s: %s from %s ignored: %s",
                       rt->state.consoles[static_cast<size_t>(a->console)].label.c_str(), what,
                       mac, why);
}

// A scan request: one reply per console, unless the station asks too often.
static void answer_scan(ServerRuntime *rt, const ServerAction *a) {
  const long long replies =
      static_cast<long long>(rt->scan_numbers.size()) + (rt->state.directory >= 0 ? 1 : 0);
  if (scan_limiter_allow(&rt->scan_limit, a->station, replies, a->at_ms))
    send_scan_replies(rt, a->station);
  else
    log_refusal(rt, a, "too many scan requests");
}

static void tell_refusal(ServerRuntime *rt, const ServerAction *a) {
  if (a->refusal == SERVER_REFUSED_NOT_ALLOWED) {
    log_refusal(rt, a, "not on the allow-list");
    return;
  }
  if (a->refusal == SERVER_REFUSED_WATCHING) {
    log_refusal(rt, a, "the station watches the console");
    return;
  }
  char owner[18];
  mac_format(rt->state.consoles[static_cast<size_t>(a->console)].station, owner);
  char why[40];
  snprintf(why, sizeof why, "owned by %s", owner);
  log_refusal(rt, a, why);
}

// The link's news, passed on to the consoles: once the send queue takes
// frames again the parked ones take turns again (their backlogs and held
// frames first); once the interface is back the attached ones send their
// backlogs.
static void hear_link(ServerRuntime *rt, ServerLinkNews news) {
  if (news == SERVER_LINK_ROOM) {
    for (size_t i : rt->parked) {
      console_unpark(rt, &rt->state.consoles[i]);
      server_turns_join(&rt->turns, i);
    }
    rt->parked.clear();
  } else if (news == SERVER_LINK_BACK) {
    for (ServerConsole &c : rt->state.consoles)
      if (c.attached) console_flush_backlog(rt, &c);
    // The other workers' sockets need not wait for their next look.
    if (rt->crew != nullptr && rt->worker == 0) workers_call(rt->crew, WORKER_MAIL_LINK_TRY);
  }
}

// An action on one console: the state module records the owner first (the
// idle owner being replaced is told before it is forgotten), then the
// console does what the action asks.
static void carry_out_on_console(ServerRuntime *rt, const ServerAction *a) {
  ServerConsole *c = &rt->state.consoles[static_cast<size_t>(a->console)];
  char mac[18];
  mac_format(a->station, mac);
  if (a->kind == SERVER_ACT_ATTACH && a->replaces_idle) {
    char old[18];
    mac_format(c->station, old);
    server_log_session(rt, a->at_ms, "%s: owner %s idle for %lld s: replaced", c->label.c_str(),
                       old, (a->at_ms - c->heard_ms) / 1000);
  }
  // The owner goes: so do its watchers and joiners, told so.
  if ((a->kind == SERVER_ACT_ATTACH && a->replaces_idle) || a->kind == SERVER_ACT_DETACH)
    server_share_session_ended(rt, c, a->at_ms);
  server_apply_attachment(&rt->state, a);
  switch (a->kind) {
    case SERVER_ACT_END_SESSION:
      console_end_session(rt, c);
      break;
    case SERVER_ACT_ATTACH:
      server_log_session(rt, a->at_ms, "%s: attached %s", c->label.c_str(), mac);
      server_service_changed(rt);
      console_flush_backlog(rt, c);
      break;
    case SERVER_ACT_DETACH:
      server_log_session(rt, a->at_ms, "%s: detached %s", c->label.c_str(), mac);
      server_service_changed(rt);
      break;
    case SERVER_ACT_WRITE_INPUT:
      server_turns_typed(&rt->turns, static_cast<size_t>(a->console), a->at_ms);
      console_queue_input(rt, c, a->bytes, a->count);
      break;
    case SERVER_ACT_SET_SIZE:
      console_set_size(c, a->rows, a->cols);
      break;
    case SERVER_ACT_SHARE: {
      ShareTold told;
      share_apply(&rt->state, a, &told);
      server_share_tell(rt, &told, a->at_ms);
      server_share_track(rt, c);
      if (told.changed) server_service_changed(rt);
      break;
    }
    default:
      break;
  }
  // Whatever the action changed of the console's deadlines.
  server_console_rearm(rt, c);
}

// The directory console: a listing for the station, in its own frames,
// never logged or kept; lost when the queue has no room, as a frame on the
// wire may be.
static void answer_directory(ServerRuntime *rt, const ServerAction *a) {
  if (rt->packet_fd < 0) return;
  const DirectoryLink link = {rt->ifname, rt->state.have_own_mac ? rt->state.own_mac : nullptr};
  if (!directory_wants_listing(&rt->directory, a->station, a->type, a->bytes, a->count, a->at_ms))
    return;
  timespec wall{};
  (void)clock_gettime(CLOCK_REALTIME, &wall);
  const long long wall_ms = static_cast<long long>(wall.tv_sec) * 1000 + wall.tv_nsec / 1000000;
  std::string text;
  {
    const WorkersReading all(rt);
    text = directory_listing(all.consoles, &link, clock_now_ms(), wall_ms);
  }
  const long long frames =
      static_cast<long long>((text.size() + FRAME_MAX_PAYLOAD - 1) / FRAME_MAX_PAYLOAD);
  if (!directory_allow(&rt->directory, a->station, frames, a->at_ms)) {
    log_refusal(rt, a, "too many directory listings");
    return;
  }
  if (!server_tx_make_room(rt, static_cast<int>(frames))) return;
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(text.data());
  for (size_t done = 0; done < text.size();)
    done += server_txq_put_output(&rt->tx, a->station, rt->state.directory, bytes + done,
                                  text.size() - done);
}

static void carry_out(ServerRuntime *rt, const ServerAction *a) {
  if (a->kind == SERVER_ACT_DIRECTORY)
    answer_directory(rt, a);
  else if (a->kind == SERVER_ACT_SCAN_REPLIES)
    answer_scan(rt, a);
  else if (a->kind == SERVER_ACT_REFUSE)
    tell_refusal(rt, a);
  else
    carry_out_on_console(rt, a);
}

static void receive_frames(ServerRuntime *rt) {
  static_assert(RX_BATCH <= FRAME_BATCH_MAX, "one batch per call");
  thread_local uint8_t bodies[RX_BATCH][FRAME_MAX];
  thread_local FrameBatch batch;  // each worker its own
  const sockaddr_ll *from = batch.addr;
  for (int call = 0; call < RX_CALLS_PER_PASS && rt->packet_fd >= 0; call++) {
    for (int i = 0; i < RX_BATCH; i++) frame_batch_set(&batch, i, bodies[i], sizeof bodies[i]);
    int got = recvmmsg(rt->packet_fd, batch.msgs, RX_BATCH, MSG_DONTWAIT, nullptr);
    if (got < 0) {
      if (link_is_outage_error(errno))
        hear_link(rt, server_link_lost(rt, errno));
      else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        server_log_always("recvmmsg: %s", strerror(errno));
      return;
    }
    const long long now = clock_now_ms();
    server_link_frames_seen(rt, now);
    server_link_rearm(rt);
    for (int i = 0; i < got; i++) {
      if (from[i].sll_halen != 6) continue;
      ServerReceived rx;
      rx.protocol = ntohs(from[i].sll_protocol);
      rx.pkttype = from[i].sll_pkttype;
      memcpy(rx.sender, from[i].sll_addr, 6);
      rx.body = bodies[i];
      rx.count = batch.msgs[i].msg_len;
      rx.now_ms = now;
      ServerActions actions;
      server_dispatch(&rt->state, &rx, &actions);
      // Decided on the state the frame found, told after what it did (an
      // attached owner gets the console's backlog first).
      Notice notice;
      notice_for_frame(&rt->state, &rx, &actions, &notice);
      for (int k = 0; k < actions.count; k++) carry_out(rt, &actions.list[k]);
      server_notice_send(rt, &notice, now);
    }
    if (got < RX_BATCH) return;  // the socket is empty
  }
}

// Whether any of the worker's consoles has a log.
static bool reopen_logs(ServerRuntime *rt) {
  bool any = false;
  for (ServerConsole &c : rt->state.consoles) {
    consolelog_reopen(&c.log, c.label);
    any = any || !c.log.path.empty();
  }
  return any;
}

// What worker 0 asked of this one. Returns 1 when it is to stop.
static int read_mail(ServerRuntime *rt) {
  const unsigned mail = workers_take_mail(rt);
  if (mail & WORKER_MAIL_STATUS) server_service_changed(rt);
  if (mail & WORKER_MAIL_REAP) console_reap(rt);
  if (mail & WORKER_MAIL_REOPEN) {
    (void)reopen_logs(rt);
    workers_answer(rt);
  }
  if (mail & WORKER_MAIL_RELOAD) {
    server_reload_take(rt);
    workers_answer(rt);
  }
  if (mail & WORKER_MAIL_LINK_TRY) {
    hear_link(rt, server_link_try(rt));
    workers_answer(rt);
  }
  return (mail & WORKER_MAIL_STOP) ? 1 : 0;
}

// Returns 1 when a signal (or, for a worker but 0, worker 0) asks the
// server to stop.
static int read_signals(ServerRuntime *rt) {
  unsigned char drain[64];
  while (read(rt->signal_pipe[0], drain, sizeof drain) > 0) {
  }
  if (read_mail(rt)) return 1;
  if (rt->worker != 0) return 0;  // the signals are worker 0's
  if (g_child_ended) {
    g_child_ended = 0;
    console_reap(rt);
    if (rt->crew != nullptr)
      for (size_t k = 1; k < rt->crew->list.size(); k++)
        workers_post(rt->crew, static_cast<int>(k), WORKER_MAIL_REAP);
  }
  if (g_reopen_logs) {
    g_reopen_logs = 0;
    bool any = reopen_logs(rt);
    if (rt->crew != nullptr) {
      workers_call(rt->crew, WORKER_MAIL_REOPEN);
      any = !rt->config.log_dir.empty();
    }
    if (any) server_log_verbose(rt, "console logs reopened");
  }
  if (g_report_status) {
    g_report_status = 0;
    server_service_report(rt);
  }
  return g_stop_requested ? 1 : 0;
}

// Whatever is due: the interface's next look and the read of its drop
// count, a retry of the send, each console's deadlines.
static void run_timers(ServerRuntime *rt) {
  const long long now = clock_now_ms();
  uint32_t id;
  while (server_timers_pop_due(&rt->timers, now, &id)) {
    if (id == SERVER_TIMER_LINK) {
      hear_link(rt, server_link_retry(rt));
      server_link_count_drops(rt, now, false);
      server_link_rearm(rt);
    } else if (id == SERVER_TIMER_TX) {
      hear_link(rt, server_tx_flush(rt));
    }
    else if (id == SERVER_TIMER_NOTIFY)
      server_service_on_timer(rt, now);
    else if (id == SERVER_TIMER_LEFTOVERS)
      program_console_kill_leftovers(rt, now);
    else
      console_on_timer(rt, &rt->state.consoles[id - SERVER_TIMER_CONSOLES], now);
  }
}

static void handle(ServerRuntime *rt, const epoll_event &ev) {
  if (ev.data.u64 == SERVER_WATCH_SOCKET) {
    if (rt->packet_fd < 0) return;  // lost earlier in this pass
    if (ev.events & EPOLLOUT) hear_link(rt, server_tx_flush(rt));
    if (ev.events & (EPOLLIN | EPOLLERR | EPOLLHUP)) receive_frames(rt);
    return;
  }
  ServerConsole *c = &rt->state.consoles[ev.data.u64 - SERVER_WATCH_CONSOLES];
  // Closed, hung up or parked by what an earlier event of this pass did.
  if (c->watched < 0) return;
  if ((ev.events & EPOLLOUT) && c->input.len > 0) console_write_input(rt, c);
  // Read in its turn, once every event of the pass is in.
  if ((ev.events & (EPOLLIN | EPOLLHUP | EPOLLERR)) && !c->parked && c->watched >= 0)
    server_turns_join(&rt->turns, server_console_index(rt, c));
}

// Hands what is queued to the socket, unless the socket is waiting to take
// more (it is sent when it does).
static void send_queued_frames(ServerRuntime *rt) {
  if (rt->tx.count > 0 && rt->tx_blocked == SERVER_TX_FLOWING) hear_link(rt, server_tx_flush(rt));
}

// Gives every console waiting its turn: first those with little to say,
// whose frames (an echo, a prompt) go to the socket at once, then the
// streams. Each reads and queues at most the frames server_turn_frames
// allows; what is left in a terminal asks again.
static void take_turns(ServerRuntime *rt) {
  const size_t lead = server_turns_take_round(&rt->turns, &rt->round);
  const long long now = clock_now_ms();
  for (size_t k = 0; k < rt->round.size(); k++) {
    if (k == lead && k > 0) send_queued_frames(rt);
    const size_t i = rt->round[k];
    ServerConsole *c = &rt->state.consoles[i];
    // Closed, hung up or parked since it asked.
    if (c->parked || (c->fd < 0 && c->held_len == 0)) continue;
    const int frames = server_turn_frames(&rt->turns, rt->round.size(), i, now);
    server_txq_begin_turn(&rt->tx);
    const ConsoleRead r = console_read_output(rt, c, true, frames);
    server_turns_spent(&rt->turns, i, r.turn_spent);
    if (r.end != CONSOLE_READ_END_NONE) console_output_ended(rt, c, r.end);
  }
}

// The watchers' and joiners' turns, once the owners' frames are on their
// way: each is sent what waits for it, a turn's worth at most.
static void share_turns(ServerRuntime *rt) {
  const long long now = clock_now_ms();
  // The owners' frames since the last turns earn the guests theirs.
  rate_bucket_refill(&rt->share_credit, &SHARE_GUEST_RULE, now);
  rate_bucket_give(&rt->share_credit, &SHARE_GUEST_RULE,
                   static_cast<long long>(rt->share_owner_frames) * 1000 /
                       SHARE_OWNER_FRAMES_PER_GUEST_FRAME);
  rt->share_owner_frames = 0;
  rt->share_wake_at = DEADLINE_NONE;
  for (size_t i : rt->sharing)
    rt->share_wake_at = deadline_earliest(
        rt->share_wake_at, server_share_send(rt, &rt->state.consoles[i], false, now));
}

static void run_passes(ServerRuntime *rt);

void server_run_loop(ServerRuntime *rt) {
  workers_pass_begin(rt);
  run_passes(rt);
  workers_pass_end(rt);
}

// The passes, with the worker's pass lock held but in the wait.
static void run_passes(ServerRuntime *rt) {
  epoll_event events[EVENTS_PER_WAIT];
  for (;;) {
    if (rt->worker == 0 && g_stop_requested) return;
    // Between passes, so that no event of a pass names a console by an
    // index the reload changed.
    if (rt->worker == 0 && g_reload_requested) {
      g_reload_requested = 0;
      server_reload(rt);
    }
    // Consoles waiting for a turn (let in again by the socket) do not wait.
    const long long now = clock_now_ms();
    int timeout = !rt->turns.waiting.empty() ? 0 : server_timers_wait_ms(&rt->timers, now);
    // Output held for a watcher leaves in time.
    if (!rt->sharing.empty() && rt->share_wake_at != DEADLINE_NONE) {
      const int share = deadline_poll_timeout(rt->share_wake_at, now);
      if (timeout < 0 || share < timeout) timeout = share;
    }
    workers_pass_end(rt);
    int ready = epoll_wait(rt->epoll_fd, events, EVENTS_PER_WAIT, timeout);
    const int wait_errno = errno;
    workers_pass_begin(rt);
    errno = wait_errno;
    if (ready < 0 && errno != EINTR) {
      server_log_always("epoll_wait: %s", strerror(errno));
      return;
    }
    for (int i = 0; i < ready; i++) {
      if (events[i].data.u64 == SERVER_WATCH_SIGNALS) {
        if (read_signals(rt)) return;
        continue;
      }
      handle(rt, events[i]);
    }
    run_timers(rt);
    take_turns(rt);
    if (!rt->sharing.empty()) {
      send_queued_frames(rt);
      share_turns(rt);
    }
    // What is left of this pass's frames goes out in one call.
    send_queued_frames(rt);
  }
}
