// The server's one loop: the packet socket, the consoles' terminals and the
// signal pipe in one epoll, the consoles' deadlines in one timer heap, until
// a stop signal.
#pragma once

#include "server/runtime.h"

// Runs the loop until SIGTERM, SIGINT or SIGHUP; returns then.
void server_run_loop(ServerRuntime *rt);
