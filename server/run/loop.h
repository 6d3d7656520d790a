// The server's one loop: the packet socket, the consoles' terminals and
// devices and the signal pipe in one epoll, the server's and the consoles'
// deadlines in one timer heap. It carries out what received frames ask,
// passes the link's news on to the consoles and gives the consoles with
// output their turns at the send queue.
#pragma once

#include "server/runtime/runtime.h"

// Runs the loop until SIGTERM, SIGINT or SIGHUP (or until epoll_wait fails,
// said); returns then.
void server_run_loop(ServerRuntime *rt);
