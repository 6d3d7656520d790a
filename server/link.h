// The server's interface: bringing it up with its packet socket, noticing
// that it went away and taking it up again once it is back.
#pragma once

#include "server/runtime.h"

// server_link_open brings the interface up, opens and binds the packet
// socket; 0, or with errno set and *failed naming the call -2 when the
// interface cannot be brought up or is missing, -1 when the socket cannot
// be opened or bound. server_link_lost closes the socket after the
// interface went down or away and logs it once; server_link_retry looks for
// it again and serves again once it is back.
int server_link_open(ServerRuntime *rt, const char **failed);
void server_link_lost(ServerRuntime *rt, int err);
void server_link_retry(ServerRuntime *rt);
