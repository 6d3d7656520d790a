#include "server/run/service_manager.h"

#include "plumbing/clock.h"
#include "plumbing/deadline.h"
#include "server/sys/server_log.h"
#include "server/core/status_report.h"
#include "server/run/workers.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Worker 0's socket stands for the link; the drops are every worker's.
static ReportLink link_of(const ServerRuntime *rt, const WorkersReading &all) {
  return ReportLink{rt->ifname, rt->packet_fd >= 0, all.drops_total};
}

// One datagram; never waits. A failure is logged once; a later success
// says nothing.
static bool send_note(ServerRuntime *rt, const std::string &message) {
  ServerNotify *n = &rt->notify;
  const ssize_t sent = sendto(n->fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr *>(&n->addr), n->addr_len);
  if (sent == static_cast<ssize_t>(message.size())) return true;
  if (repeated_first(&n->send_fault, "cannot notify"))
    server_log_always("cannot notify the service manager: %s",
                      sent < 0 ? strerror(errno) : "message cut short");
  return false;
}

static void rearm(ServerRuntime *rt) {
  ServerNotify *n = &rt->notify;
  Deadline next = DEADLINE_NONE;
  if (n->fd >= 0) {
    next = n->check_at_ms;
    if (n->status_due || n->ready_due)
      next = deadline_earliest(
          next, n->status_sent_ms < 0 ? 0 : n->status_sent_ms + NOTIFY_STATUS_MIN_MS);
    if (n->watchdog_ms > 0) next = deadline_earliest(next, n->watchdog_at_ms);
  }
  server_timers_arm(&rt->timers, SERVER_TIMER_NOTIFY, next);
}

void server_service_init(ServerRuntime *rt) {
  ServerNotify *n = &rt->notify;
  n->fd = -1;
  n->watchdog_ms = -1;
  n->status_sent_ms = -1;
  n->check_at_ms = DEADLINE_NONE;
  const char *where = getenv("NOTIFY_SOCKET");
  const std::string socket_name = where != nullptr ? where : "";
  const bool asked = where != nullptr;
  n->watchdog_ms =
      notify_watchdog_interval_ms(getenv("WATCHDOG_USEC"), getenv("WATCHDOG_PID"), getpid());
  unsetenv("NOTIFY_SOCKET");
  unsetenv("WATCHDOG_USEC");
  unsetenv("WATCHDOG_PID");
  if (!asked) return;
  if (notify_parse_address(socket_name.c_str(), &n->addr, &n->addr_len) != 0) {
    server_log_always("NOTIFY_SOCKET=%s is no socket path or abstract name: not notifying",
                      socket_name.c_str());
    return;
  }
  n->fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (n->fd < 0)
    server_log_always("cannot notify the service manager: socket: %s", strerror(errno));
}

static std::string status_now(ServerRuntime *rt) {
  const WorkersReading all(rt);
  const ReportLink link = link_of(rt, all);
  std::string text = report_status_text(all.consoles, &link, NOTIFY_STATUS_MAX);
  if (!rt->reload_refused.empty())
    text = (text + "; reload refused: " + rt->reload_refused).substr(0, NOTIFY_STATUS_MAX);
  return text;
}

// READY=1 (until it was taken) and the status, when either is due.
static void send_status(ServerRuntime *rt, long long now_ms) {
  ServerNotify *n = &rt->notify;
  const std::string status = status_now(rt);
  n->status_due = 0;
  if (!n->ready_due && status == n->status) return;
  std::string message = n->ready_due ? "READY=1\n" : "";
  message += notify_field("STATUS", status);
  if (send_note(rt, message)) {
    n->ready_due = 0;
    n->status = status;
  } else {
    n->status_due = 1;  // tried again at the next turn
  }
  n->status_sent_ms = now_ms;
}

void server_service_ready(ServerRuntime *rt) {
  ServerNotify *n = &rt->notify;
  if (n->fd < 0) return;
  const long long now = clock_now_ms();
  n->ready_due = 1;
  n->check_at_ms = now + NOTIFY_STATUS_CHECK_MS;
  if (n->watchdog_ms > 0) n->watchdog_at_ms = now + n->watchdog_ms;
  send_status(rt, now);
  rearm(rt);
}

void server_service_changed(ServerRuntime *rt) {
  ServerNotify *n = &rt->notify;
  // Worker 0 alone speaks to the service manager.
  if (rt->worker != 0) {
    if (rt->crew->list[0]->rt->notify.fd >= 0) workers_post(rt->crew, 0, WORKER_MAIL_STATUS);
    return;
  }
  if (n->fd < 0 || n->status_due) return;
  n->status_due = 1;
  rearm(rt);
}

void server_service_on_timer(ServerRuntime *rt, long long now_ms) {
  ServerNotify *n = &rt->notify;
  if (n->fd < 0) return;
  if (n->watchdog_ms > 0 && n->watchdog_at_ms <= now_ms) {
    (void)send_note(rt, "WATCHDOG=1\n");
    n->watchdog_at_ms = now_ms + n->watchdog_ms;
  }
  const bool may_send = n->status_sent_ms < 0 || now_ms >= n->status_sent_ms + NOTIFY_STATUS_MIN_MS;
  if (n->check_at_ms >= 0 && n->check_at_ms <= now_ms) {
    n->status_due = 1;
    n->check_at_ms = now_ms + NOTIFY_STATUS_CHECK_MS;
  }
  if ((n->status_due || n->ready_due) && may_send) send_status(rt, now_ms);
  rearm(rt);
}

void server_service_stopping(ServerRuntime *rt) {
  if (rt->notify.fd < 0) return;
  (void)send_note(rt, "STOPPING=1\n" + notify_field("STATUS", "stopping: ending the consoles' sessions"));
}

void server_service_report(ServerRuntime *rt) {
  timeval wall;
  gettimeofday(&wall, nullptr);
  const long long wall_ms = static_cast<long long>(wall.tv_sec) * 1000 + wall.tv_usec / 1000;
  std::vector<std::string> lines;
  {
    const WorkersReading all(rt);
    const ReportLink link = link_of(rt, all);
    lines = report_status_block(&rt->state, all.consoles, &link, clock_now_ms(), wall_ms);
  }
  for (const std::string &line : lines) server_log_always("%s", line.c_str());
}
