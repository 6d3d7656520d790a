// The server's one loop: the packet socket, every console's terminal and
// the signal pipe in one poll, until a stop signal.
#pragma once

#include "server/runtime.h"

// Runs the poll loop until SIGTERM, SIGINT or SIGHUP; returns then.
void server_run_loop(ServerRuntime *rt);
