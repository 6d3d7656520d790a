// The lines of the server's log (server/sys/server_log.h) that only -v
// shows. Those that stations can cause, one per frame or per session, are
// limited by kind and all together (server/core/log_limits.h), so that no
// storm of forged frames can flood the log.
#pragma once

#include "server/runtime/runtime.h"

#include <string>

// One line on standard error, "brantel-server: ...", only with -v. Never
// blocks (server/sys/server_log.h). For lines the operator causes (a
// start, a stop, a rotation), not stations.
void server_log_verbose(const ServerRuntime *rt, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

// A -v line of `kind`, within its limits; the next line of that kind logged
// says how many were left out ("(and 2997 more lines about attaches and
// hang-ups not logged)").
void server_log_limited(ServerRuntime *rt, LogKind kind, long long now_ms, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

// The same for a line whose caller counts what is left out itself: writes
// `line` (with -v) if the limits of its kind let it; returns whether it did.
bool server_log_within(ServerRuntime *rt, LogKind kind, long long now_ms, const std::string &line);

// A -v line about an attach, a detach, a takeover or a hang-up
// (LOG_SESSION).
void server_log_session(ServerRuntime *rt, long long now_ms, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
