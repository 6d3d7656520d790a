// The server under a service manager (systemd's Type=notify) and before its
// operator: READY=1 once the socket is bound and the consoles started, a
// STATUS= line kept current (who is attached where, devices absent), the
// watchdog fed when the unit asks for one, and the status block that
// SIGUSR2 writes to the log. Without $NOTIFY_SOCKET nothing is sent.
#pragma once

#include "server/runtime/runtime.h"

// Reads $NOTIFY_SOCKET, $WATCHDOG_USEC and $WATCHDOG_PID and removes them
// from the environment, so that the consoles' programs cannot speak to the
// service manager in the server's name; opens the socket. Call before any
// console starts.
void server_service_init(ServerRuntime *rt);

// The server serves: READY=1 with the first status, and the watchdog from
// now on.
void server_service_ready(ServerRuntime *rt);

// Something the status shows changed (an owner came or went): the status
// goes out soon, at most every NOTIFY_STATUS_MIN_MS.
void server_service_changed(ServerRuntime *rt);

// SERVER_TIMER_NOTIFY is due: the watchdog, a status that changed.
void server_service_on_timer(ServerRuntime *rt, long long now_ms);

// STOPPING=1, before the consoles are ended.
void server_service_stopping(ServerRuntime *rt);

// The status block, one line per console, written to the log whatever the
// verbosity.
void server_service_report(ServerRuntime *rt);
