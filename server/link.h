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

// Receive buffer asked for the packet socket: with the kernel's
// bookkeeping doubling it, 16 MiB of queue, which holds a paste of 4 MiB in
// full frames (each charged 2.3 to 4.5 KiB, by driver) even when the server
// gets no processor while it arrives.
constexpr int SERVER_RECEIVE_BUFFER = 8 << 20;
constexpr long long SERVER_DROPS_CHECK_MS = 1000;
constexpr long long SERVER_DROPS_LOG_MS = 5000;

// Frames arrived: the drop count is read a second later.
void server_link_frames_seen(ServerRuntime *rt, long long now_ms);
// Reads the drop count when its time has come (always when final, before
// the socket closes) and logs the drops not logged yet when a line is due.
void server_link_count_drops(ServerRuntime *rt, long long now_ms, bool final);
// The link's next timed event (a look for the interface, a read of the
// drop count) in monotonic milliseconds, or -1 for none.
long long server_link_next_deadline(const ServerRuntime *rt);
// Sets the link's timer (SERVER_TIMER_LINK) to that deadline.
void server_link_rearm(ServerRuntime *rt);
void server_link_lost(ServerRuntime *rt, int err);
void server_link_retry(ServerRuntime *rt);

// Hands the queued frames to the packet socket, as many per call as it
// takes. When it takes no more the rest waits (ServerRuntime::tx_blocked)
// for room or for a moment, and the next call tries again; once all are
// sent, parked consoles are read again. Without a socket they are dropped.
void server_tx_flush(ServerRuntime *rt);

// The console's terminal has output to read: it takes a turn at the send
// queue in the next round (server/turns.h).
void server_tx_want_turn(ServerRuntime *rt, ServerConsole *c);
// Whether consoles wait for their turn (the loop then does not sleep).
bool server_tx_turns_waiting(const ServerRuntime *rt);
// Gives every console waiting its turn, in the order they asked: each
// reads and queues at most the frames server_turn_frames allows for a
// round of that many; what is left in a terminal asks again.
void server_tx_take_turns(ServerRuntime *rt);

// Whether `frames` more fit in the queue, sending what waits first when
// they do not and the socket is not known to be full.
bool server_tx_make_room(ServerRuntime *rt, int frames);
