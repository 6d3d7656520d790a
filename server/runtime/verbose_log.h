// The lines of the server's log (server/sys/server_log.h) that only -v shows, and
// those about attaches and hang-ups, which -v shows within a rate limit.
#pragma once

#include "server/runtime/runtime.h"

// One line on standard error, "brantel-server: ...", only with -v. Never
// blocks (server/sys/server_log.h).
void server_log_verbose(const ServerRuntime *rt, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

// A -v line about an attach, a detach, a takeover or a hang-up: a few, then
// a few a second (SESSION_LOG_RULE), so that a storm of forged pairs cannot
// flood the log; the next line logged says how many were left out.
void server_log_session(ServerRuntime *rt, long long now_ms, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
