#include "server/runtime/verbose_log.h"

#include "server/sys/server_log.h"

#include <cstdarg>
#include <cstdio>

void server_log_verbose(const ServerRuntime *rt, const char *fmt, ...) {
  if (rt->verbose == 0) return;
  va_list ap;
  va_start(ap, fmt);
  server_log_valways(fmt, ap);
  va_end(ap);
}

void server_log_session(ServerRuntime *rt, long long now_ms, const char *fmt, ...) {
  if (rt->verbose == 0) return;
  if (!rate_bucket_take(&rt->session_log, &SESSION_LOG_RULE, now_ms, 1)) {
    rt->session_lines_unlogged++;
    return;
  }
  char line[SERVER_LOG_LINE_MAX];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  if (rt->session_lines_unlogged > 0)
    server_log_always("%s (and %lu more lines about attaches and hang-ups not logged)", line,
                      rt->session_lines_unlogged);
  else
    server_log_always("%s", line);
  rt->session_lines_unlogged = 0;
}
