// What the loop waits for. Descriptors are registered with the loop's epoll
// once and changed only when what the server waits for on them changes (a
// console started, hung up or closed, input waiting for its terminal,
// reading parked while the socket is full); deadlines sit in the timer heap,
// one entry per console, set to the earliest its record holds. Whoever
// changes a console's descriptor or one of its deadlines calls the matching
// function here. Nothing here calls a console: it reads their records.
#pragma once

#include "plumbing/deadline.h"
#include "server/runtime/runtime.h"

#include <cstddef>
#include <cstdint>

// epoll data: the signal pipe, the packet socket, console i as
// SERVER_WATCH_CONSOLES + i.
enum : uint64_t { SERVER_WATCH_SIGNALS, SERVER_WATCH_SOCKET, SERVER_WATCH_CONSOLES };

// Creates the epoll instance with the signal pipe in it, the timers and
// the consoles' turns. Returns 0, or -1 with errno set.
int server_watch_init(ServerRuntime *rt);

// The console's index in rt->state.consoles (its epoll data and timer id
// are derived from it).
size_t server_console_index(const ServerRuntime *rt, const ServerConsole *c);

// Registers, changes or removes the console's descriptor as its state asks:
// reading unless it has hung up or is parked, writing while input waits
// (not while it waits for a BREAK's deadline).
void server_watch_console(ServerRuntime *rt, ServerConsole *c);
// Removes it; called before the descriptor is closed.
void server_unwatch_console(ServerRuntime *rt, ServerConsole *c);

// The same for the packet socket: reading always, writing while frames wait
// for room.
void server_watch_socket(ServerRuntime *rt);
void server_unwatch_socket(ServerRuntime *rt);

// The consoles were renumbered (a reload ended some and added others):
// every descriptor's epoll data, every console's timer and the turns are
// made to follow the consoles' new indexes. The server's own timers stay.
void server_watch_renumber(ServerRuntime *rt);

// The console's next timed event (plumbing/deadline.h), read from its
// record, or DEADLINE_NONE: the SIGKILL for a session ending after a hang-up;
// the next start of its program or open of its device while there is none;
// the send of a held frame; a serial line's deadlines (DTR and RTS raised
// again, the end of a hand-over, the end of a BREAK or the next look whether
// one may start, input held back by break= released); a watcher or joiner
// let go for silence.
Deadline server_console_next_deadline(const ServerConsole *c);
// Sets the console's timer to it.
void server_console_rearm(ServerRuntime *rt, ServerConsole *c);
