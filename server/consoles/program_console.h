// Program consoles (-c) at run time: the program runs through /bin/sh -c
// as the leader of a session of its own, on a pseudo-terminal whose master
// side is the console's `fd`. This file starts it (at most RESTART_RULE
// starts), ends its session at a hang-up and at the server's stop, and
// reaps it. Reading and writing the terminal is the console's own work
// (server/consoles/console.h), as it is for a serial device.
#pragma once

#include "server/runtime/runtime.h"

constexpr long long PROGRAM_RESTART_DELAY_MS = 1000;
// What is left of a session hung up gets SIGKILL this much later.
constexpr long long PROGRAM_HANGUP_KILL_MS = 2000;

// Starts the console's command on a new pseudo-terminal of the console's
// size, non-blocking, and watches it. Returns true when it runs; the input
// already queued is then for it (ServerProgramPart::touched). A start beyond
// RESTART_RULE is put off until it may go (a run of them said once); a
// failed start is tried again PROGRAM_RESTART_DELAY_MS later (the reason
// said once, plumbing's say-once record). Both return false with the
// console's timer set.
bool program_console_start(ServerRuntime *rt, ServerConsole *c);

// Hangs up the console's program as a serial line losing carrier would:
// SIGHUP (and SIGCONT) to every process of its session, its terminal
// closed, SIGKILL to what is left PROGRAM_HANGUP_KILL_MS later
// (program_console_tick); the fresh program starts once the old one is
// reaped. A program given no input since it started is left running: it is
// as fresh as a new one. Returns whether what the console printed is for
// the owner that is going (false only for the program kept). A signal the
// session refuses is logged once per hang-up. The caller sets the console's
// timer afterwards (console_end_session does).
bool program_console_end_session(ServerRuntime *rt, ServerConsole *c);

// Sends the SIGKILL that a hang-up timed, once it is due at now_ms; the
// caller sets the console's timer afterwards (console_on_timer does).
void program_console_tick(ServerRuntime *rt, ServerConsole *c, long long now_ms);

// The one reaper: reaps the next child that has ended and returns its
// console (its exit logged with -v, its pid cleared), or nullptr once none is
// left. A child that is no console's program is reaped and passed over.
ServerConsole *program_console_reap(ServerRuntime *rt);

// After program_console_reap and the last read of its output: closes the
// terminal and times the next start, at once after a hang-up (the input
// waiting is for the fresh program), else PROGRAM_RESTART_DELAY_MS later.
// Returns whether the input waiting was for the program that ended and is
// to be discarded.
bool program_console_ended(ServerRuntime *rt, ServerConsole *c);

// A reload ended the console: its program's session is hung up whatever
// it was given (SIGHUP and SIGCONT, its terminal closed), and it and a
// session still ending from a hang-up go to ServerRuntime::leftovers,
// for their SIGKILL PROGRAM_HANGUP_KILL_MS later (at the latest) even
// though the console is gone. The record keeps no process afterwards.
void program_console_retire(ServerRuntime *rt, ServerConsole *c);

// SERVER_TIMER_LEFTOVERS is due: SIGKILL for what is left of the sessions
// whose time is up; the timer is set to the next.
void program_console_kill_leftovers(ServerRuntime *rt, long long now_ms);

// At the server's stop: closes every console's descriptor and ends the
// session of every program (and of every session still ending after a
// hang-up, and of every session a reload left): SIGHUP, SIGKILL two seconds later for what is left, reaping
// them meanwhile; returns within about 2.5 seconds. A session that refuses
// a signal is said once.
void program_console_stop_all(ServerRuntime *rt);
