/*
 * Holds the flags for signal events and a log call that passes its arguments on only when verbose
 * is nonzero.
 */
#include "server/runtime.h"

#include "server/log.h"

#include <cstdarg>

volatile sig_atomic_t g_child_ended = 0;
volatile sig_atomic_t g_stop_requested = 0;
volatile sig_atomic_t g_reopen_logs = 0;

void server_log_verbose(const ServerRuntime *rt, const char *fmt, ...) {
  if (rt->verbose == 0) return;
  va_list ap;
  va_start(ap, fmt);
  server_log_valways(fmt, ap);
  va_end(ap);
}
