/*
 * Writes the log lines shown with -v, either straight out or within the limits the workers share.
 * A limited line is formatted first, because its length counts against the limit; if refused, it
 * is counted by kind until a later line of that kind gets through and tells the number.
 */
#include "server/runtime/verbose_log.h"

#include "server/sys/server_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// What server_log_always puts around a line.
constexpr size_t LINE_FRAME = sizeof "brantel-server: \n" - 1;

void server_log_verbose(const ServerRuntime *rt, const char *fmt, ...) {
  if (rt->verbose == 0) return;
  va_list ap;
  va_start(ap, fmt);
  server_log_valways(fmt, ap);
  va_end(ap);
}

bool server_log_within(ServerRuntime *rt, LogKind kind, long long now_ms, const std::string &line) {
  if (rt->verbose == 0) return false;
  std::lock_guard<std::recursive_mutex> held(rt->shared->lock);
  // LINE_FRAME is 17 bytes, so a line of 60 is charged as 77.
  if (!log_limits_take(&rt->shared->log_limits, kind, line.size() + LINE_FRAME, now_ms)) return false;
  server_log_always("%s", line.c_str());
  return true;
}

static void log_limited(ServerRuntime *rt, LogKind kind, long long now_ms, const char *fmt,
                        va_list ap) {
  if (rt->verbose == 0) return;
  char line[SERVER_LOG_LINE_MAX];
  vsnprintf(line, sizeof line, fmt, ap);
  // Held across server_log_within, which takes it again, so that no other worker changes the count
  // between its use in the line and the reset.
  std::lock_guard<std::recursive_mutex> held(rt->shared->lock);
  unsigned long *untold = &rt->shared->log_limits.unlogged[kind];
  if (server_log_within(rt, kind, now_ms, line + log_limits_untold(kind, *untold)))
    *untold = 0;
  else
    ++*untold;
}

void server_log_limited(ServerRuntime *rt, LogKind kind, long long now_ms, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  log_limited(rt, kind, now_ms, fmt, ap);
  va_end(ap);
}

void server_log_session(ServerRuntime *rt, long long now_ms, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  log_limited(rt, LOG_SESSION, now_ms, fmt, ap);
  va_end(ap);
}
