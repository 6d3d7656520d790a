// A worker's loop (the server's only one with one worker): its packet socket, the consoles' terminals and
// devices and the signal pipe in one epoll, the server's and the consoles'
// deadlines in one timer heap. It carries out what received frames ask,
// passes the link's news on to the consoles and gives the consoles with
// output their turns at the send queue.
#pragma once

#include "server/runtime/runtime.h"

// Runs the loop until SIGTERM, SIGINT or SIGHUP (worker 0) or worker 0's
// word (the others), or until epoll_wait fails, said; returns then. Holds
// the worker's pass lock (server/run/workers.h) but in its wait.
void server_run_loop(ServerRuntime *rt);
