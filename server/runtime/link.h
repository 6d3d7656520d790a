// The server's interface: bringing it up with its packet socket, noticing
// that it went away and taking it up again once it is back; and the send
// queue's way out to it. The link never calls a console: what the consoles
// are to hear of, it returns to the loop (ServerLinkNews), which tells them.
#pragma once

#include "plumbing/deadline.h"
#include "server/runtime/runtime.h"

// What happened to the link that the consoles are to hear of: never
// dropped, the loop passes every one on.
enum ServerLinkNews {
  SERVER_LINK_QUIET,  // nothing for them
  // The send queue takes frames again (sent, or dropped with a lost
  // interface): the parked consoles may be read again.
  SERVER_LINK_ROOM,
  // The interface is back: the attached consoles' backlogs may go out.
  SERVER_LINK_BACK,
};

// Brings the interface up, learns its address, opens and binds the packet
// socket and watches it. Returns 0, or with errno set and *failed naming
// the call -2 when the interface cannot be brought up or is missing, -1
// when the socket cannot be opened or bound.
int server_link_open(ServerRuntime *rt, const char **failed);
// Another worker's socket on the interface `first` brought up: its index
// and address taken from there, the socket opened and bound. Returns 0, or
// -1 with errno set and *failed naming the call; it is then tried again
// a second later.
int server_link_open_beside(ServerRuntime *rt, const ServerRuntime *first, const char **failed);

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
// drop count), or DEADLINE_NONE.
Deadline server_link_next_deadline(const ServerRuntime *rt);
// Sets the link's timer (SERVER_TIMER_LINK) to that deadline.
void server_link_rearm(ServerRuntime *rt);

// The interface went down or away (err): closes the socket, logs it, drops
// the frames waiting and looks for the interface again a second later.
// SERVER_LINK_ROOM when consoles were parked for the dropped frames.
[[nodiscard]] ServerLinkNews server_link_lost(ServerRuntime *rt, int err);
// Looks for the interface once the time has come (every second while it
// is away) and serves again once it is back: SERVER_LINK_BACK. A failure to
// use it again is said once until it is next lost.
[[nodiscard]] ServerLinkNews server_link_retry(ServerRuntime *rt);
// The same now, whatever the time: another worker found the interface back.
[[nodiscard]] ServerLinkNews server_link_try(ServerRuntime *rt);

// Sets rt->rx_filter on the open socket (a reload changed the consoles);
// 0, or -1 with errno set.
int server_link_set_filter(ServerRuntime *rt);

// Hands the queued frames to the packet socket, as many per call as it
// takes. When it takes no more the rest waits (ServerRuntime::tx_blocked)
// for room or for a moment, and the next call tries again; without a socket
// they are dropped. Returns SERVER_LINK_ROOM when it waited before and now
// nothing waits, so that the parked consoles are read again.
[[nodiscard]] ServerLinkNews server_tx_flush(ServerRuntime *rt);

// Whether `frames` more fit in the queue, sending what waits first when
// they do not and the queue flows (is not waiting for the socket). Never
// has news for the consoles: only server_tx_flush lets the queue flow again.
bool server_tx_make_room(ServerRuntime *rt, int frames);
