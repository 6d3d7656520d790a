// The consoles' programs at run time: each runs through /bin/sh -c in a
// session of its own on its own pseudo-terminal (a serial console's device
// stands in for it), whose output goes to the attached station and whose
// input comes from it.
#pragma once

#include "server/runtime.h"

#include <cstddef>
#include <cstdint>

// Starts the console's command on a new pseudo-terminal. On failure the
// start is tried again a second later (the reason said once, server/
// repeated.h); a start beyond RESTART_RULE is put off until it may go.
void console_start(ServerRuntime *rt, ServerConsole *c);

// Reads what the console's program wrote and queues it as frames for the
// attached station, at most turn_frames of them (its turn at the send
// queue, server/turns.h; the rest stays in the terminal for its next
// turn), or keeps it in the backlog. With may_hold, the start of a frame
// may be held back for a moment while a stream flows (see
// ServerConsole::held).
void console_read_output(ServerRuntime *rt, ServerConsole *c, bool may_hold, int turn_frames);

// Queues the backlog as frames for the attached station, as much as the
// socket takes.
void console_flush_backlog(ServerRuntime *rt, ServerConsole *c);

// Queues the owner's input for the terminal and writes what the terminal
// takes now. Input that arrives while the program is not running waits for
// its start. On a serial console with break=, the break string becomes a
// BREAK on the line.
void console_queue_input(ServerRuntime *rt, ServerConsole *c, const uint8_t *bytes,
                         size_t n);

// Appends bytes to the input queue as they are, without writing them; a
// full queue drops the rest (said once).
void console_push_input(ServerConsole *c, const uint8_t *bytes, size_t n);
void console_write_input(ServerRuntime *rt, ServerConsole *c);

void console_set_size(ServerConsole *c, unsigned rows, unsigned cols);

// Hangs up the console's program as a serial line losing carrier would:
// SIGHUP to every process of its session, SIGKILL to what is left two
// seconds later; its terminal, backlog and pending input are discarded, and
// a fresh program starts as soon as the old one has ended. A program that
// was given no input since it started is left running (only the input
// waiting for it is discarded): it is as fresh as a new one, and a row of
// hang-ups costs neither a look through /proc nor a restart. A signal the
// session refuses is logged once per hang-up.
void console_end_session(ServerRuntime *rt, ServerConsole *c);

// Does what the console's deadlines ask once they are due: SIGKILL for
// what is left of a session ended by a hang-up, the next start of its
// program (or open of its device), raising a serial device's DTR, the send
// of a held frame; then sets its timer to the next one.
void console_on_timer(ServerRuntime *rt, ServerConsole *c, long long now_ms);

// The console's next timed event (a start, a SIGKILL after a hang-up, DTR
// raised again on a serial line) in monotonic milliseconds, or -1 for none.
long long console_next_deadline(const ServerConsole *c);

// Reaps every child that has ended; its console is restarted a second later
// (at once after a hang-up).
void console_reap(ServerRuntime *rt);

// Ends the session of every console's program: SIGHUP, SIGKILL two seconds
// later for what is left; returns within about 2.5 seconds.
void console_stop_all(ServerRuntime *rt);
