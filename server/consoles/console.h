// A console at run time, whatever its kind: a program on its own
// pseudo-terminal (server/consoles/program_console.h) or a serial device
// (server/consoles/serial_console.h), served through the console's `fd`. Its output
// goes to the attached station as frames through the send queue
// (server/runtime/link.h), or to its backlog while no station is attached; its
// input comes from the owner. The loop calls these; they call the kind's
// own file, the send queue and the watch below them, never the loop.
#pragma once

#include "server/runtime/runtime.h"

#include <cstddef>
#include <cstdint>

// Starts the console's program, or opens its device. What fails is tried
// again later with its timer set (program_console_start,
// serial_console_open); input that waited for the start is written. The
// owner of a device back after a failure is told so, as the owner of one
// that went away is (server/runtime/notice_send.h).
void console_start(ServerRuntime *rt, ServerConsole *c);

// Reads what the console's program (or board) wrote and queues it as
// frames for the attached station, at most turn_frames of them (its turn
// at the send queue, server/core/turns.h; the rest stays in the terminal for its
// next turn), or keeps it in the backlog. When the send queue has no room
// the console is parked (ServerRuntime::parked): not read until the loop
// hears that the queue takes frames again (console_unpark). With may_hold,
// the start of a frame may be held back for a moment while a stream flows
// (see ServerConsole::held).
//
// Returns what ended the read when the terminal or device itself ended
// (end of file, or a read error such as EIO), which the caller hands to
// console_output_ended, after which the console is read no more until it
// starts again; and whether the turn was spent.
constexpr int CONSOLE_READ_END_NONE = -1;
struct ConsoleRead {
  int end;          // CONSOLE_READ_END_NONE, errno, or 0 for end of file
  bool turn_spent;  // the turn's frames were all queued, output left for the next
};
[[nodiscard]] ConsoleRead console_read_output(ServerRuntime *rt, ServerConsole *c, bool may_hold,
                                              int turn_frames);

// The console's terminal or device ended (err, or 0 for end of file, as
// console_read_output returned it). A program console waits for its child
// to be reaped (SIGCHLD), unwatched; a serial console's device went away:
// it is closed and opened again later, and its owner is told.
void console_output_ended(ServerRuntime *rt, ServerConsole *c, int err);

// Queues the backlog as frames for the attached station, as much as the
// send queue takes; the console is parked for the rest.
void console_flush_backlog(ServerRuntime *rt, ServerConsole *c);

// The send queue takes frames again: the parked console is read again once
// the loop gives it its turn.
void console_unpark(ServerRuntime *rt, ServerConsole *c);

// Queues the owner's input for the terminal and writes what the terminal
// takes now. Input that arrives while the program is not running waits for
// its start. A full queue drops the rest (said once). On a serial console
// with break=, the break string becomes a BREAK on the line.
void console_queue_input(ServerRuntime *rt, ServerConsole *c, const uint8_t *bytes,
                         size_t n);

// Writes the queued input as far as the terminal takes it (up to the next
// BREAK on a serial console) and watches for room for the rest.
void console_write_input(ServerRuntime *rt, ServerConsole *c);

// Gives the terminal rows x cols; kept for the next start while there is
// none. A failure is said once.
void console_set_size(ServerConsole *c, unsigned rows, unsigned cols);

// The owner hung up or was replaced: the input waiting and what the console
// printed for that owner are discarded, and its session ends. A program's
// session is hung up as a serial line losing carrier would
// (program_console_end_session: a program given no input since it started
// is kept, with its output); a board is sent the logout and a `dtr` pulse
// as its settings ask (serial_console_end_session) and handed over to the
// next owner.
void console_end_session(ServerRuntime *rt, ServerConsole *c);

// Does what the console's deadlines ask once they are due
// (server_console_next_deadline, server/runtime/watch.h): the send of a held frame,
// SIGKILL for what is left of a session ended by a hang-up, a serial line's
// DTR, BREAK and hand-over deadlines, the next start of its program (or open
// of its device); then sets its timer to the next one.
void console_on_timer(ServerRuntime *rt, ServerConsole *c, long long now_ms);

// Reaps every child that has ended (program_console_reap): what its
// program wrote last is passed on, and its console is restarted a second
// later (at once after a hang-up).
void console_reap(ServerRuntime *rt);
