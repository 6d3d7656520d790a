#include "server/runtime/watch.h"

#include "plumbing/deadline.h"
#include "server/sys/server_log.h"

#include <sys/epoll.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

constexpr int WATCH_IN = EPOLLIN;
constexpr int WATCH_OUT = EPOLLOUT;

int server_watch_init(ServerRuntime *rt) {
  server_timers_init(&rt->timers, SERVER_TIMER_CONSOLES + rt->state.consoles.size());
  server_turns_init(&rt->turns, rt->state.consoles.size());
  rt->socket_watched = -1;
  rt->epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  if (rt->epoll_fd < 0) return -1;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = SERVER_WATCH_SIGNALS;
  return epoll_ctl(rt->epoll_fd, EPOLL_CTL_ADD, rt->signal_pipe[0], &ev);
}

// Whether the next input byte waits for a BREAK (on the line, or waiting
// for the output before it to drain) rather than for room in the device.
static bool input_waits_for_break(const ServerConsole *c) {
  return console_is_serial(c) && !c->serial.breaks.empty() && c->serial.breaks.front() == 0;
}

size_t server_console_index(const ServerRuntime *rt, const ServerConsole *c) {
  return static_cast<size_t>(c - rt->state.consoles.data());
}

// Brings the registration of fd from *watched to `want` events (-1: not
// registered). A failure is said and leaves the record as it was, so the
// next change tries again.
static void change(ServerRuntime *rt, int fd, uint64_t data, int *watched, int want,
                   const char *what) {
  if (*watched == want) return;
  epoll_event ev{};
  ev.events = static_cast<uint32_t>(want < 0 ? 0 : want);
  ev.data.u64 = data;
  const int op = want < 0 ? EPOLL_CTL_DEL : *watched < 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
  if (epoll_ctl(rt->epoll_fd, op, fd, &ev) != 0) {
    server_log_always("%s: epoll_ctl: %s", what, strerror(errno));
    return;
  }
  *watched = want;
}

void server_watch_console(ServerRuntime *rt, ServerConsole *c) {
  int want = -1;
  if (c->fd >= 0 && !c->fd_hup) {
    // Input held behind a BREAK waits for the BREAK's deadline, not for room.
    const bool to_write = c->input.len > 0 && !input_waits_for_break(c);
    want = (c->parked ? 0 : WATCH_IN) | (to_write ? WATCH_OUT : 0);
    // Nothing to wait for: out of the set, where a hang-up would still be
    // reported to a reader that is not to read.
    if (want == 0) want = -1;
  }
  if (c->fd < 0 && c->watched >= 0) {
    // Closed without being removed first: the kernel dropped it with the
    // descriptor already.
    c->watched = -1;
    return;
  }
  change(rt, c->fd, SERVER_WATCH_CONSOLES + server_console_index(rt, c), &c->watched,
         want, "console");
}

void server_unwatch_console(ServerRuntime *rt, ServerConsole *c) {
  if (c->fd >= 0)
    change(rt, c->fd, SERVER_WATCH_CONSOLES + server_console_index(rt, c), &c->watched,
           -1, "console");
  c->watched = -1;
}

void server_watch_renumber(ServerRuntime *rt) {
  const uint32_t own[] = {SERVER_TIMER_LINK, SERVER_TIMER_TX, SERVER_TIMER_NOTIFY,
                          SERVER_TIMER_LEFTOVERS};
  Deadline at[4];
  for (size_t k = 0; k < 4; k++) at[k] = server_timers_at(&rt->timers, own[k]);
  server_timers_init(&rt->timers, SERVER_TIMER_CONSOLES + rt->state.consoles.size());
  for (size_t k = 0; k < 4; k++) server_timers_arm(&rt->timers, own[k], at[k]);
  // Nobody waits for a turn now: a console with output left is reported
  // ready again by the next wait.
  server_turns_init(&rt->turns, rt->state.consoles.size());
  for (ServerConsole &c : rt->state.consoles) {
    if (c.watched >= 0 && c.fd >= 0) {
      epoll_event ev{};
      ev.events = static_cast<uint32_t>(c.watched);
      ev.data.u64 = SERVER_WATCH_CONSOLES + server_console_index(rt, &c);
      if (epoll_ctl(rt->epoll_fd, EPOLL_CTL_MOD, c.fd, &ev) != 0)
        server_log_always("%s: epoll_ctl: %s", c.label.c_str(), strerror(errno));
    }
    server_console_rearm(rt, &c);
  }
}

void server_watch_socket(ServerRuntime *rt) {
  if (rt->packet_fd < 0) {
    rt->socket_watched = -1;
    return;
  }
  const int want = WATCH_IN | (rt->tx_blocked == SERVER_TX_WAIT_ROOM ? WATCH_OUT : 0);
  change(rt, rt->packet_fd, SERVER_WATCH_SOCKET, &rt->socket_watched, want, "socket");
}

void server_unwatch_socket(ServerRuntime *rt) {
  if (rt->packet_fd >= 0)
    change(rt, rt->packet_fd, SERVER_WATCH_SOCKET, &rt->socket_watched, -1, "socket");
  rt->socket_watched = -1;
}

Deadline server_console_next_deadline(const ServerConsole *c) {
  const ServerSerialPart &p = c->serial;
  const Deadline handover =
      handover_deadline(&p.handover, p.settings.settle_ms, p.settings.ready);
  Deadline next = c->program.kill_at_ms;
  if (!console_has_process(c)) next = deadline_earliest(next, c->open_at_ms);
  if (c->held_len > 0) next = deadline_earliest(next, c->held_until_ms);
  for (Deadline at : {p.dtr_raise_at_ms, p.break_at_ms, p.break_release_at_ms})
    next = deadline_earliest(next, at);
  next = deadline_earliest(next, share_next_expiry(&c->share));
  return deadline_earliest(next, handover);
}

void server_console_rearm(ServerRuntime *rt, ServerConsole *c) {
  server_timers_arm(&rt->timers,
                    static_cast<uint32_t>(SERVER_TIMER_CONSOLES + server_console_index(rt, c)),
                    server_console_next_deadline(c));
}
