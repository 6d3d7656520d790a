// The client's own lines (its messages, traces and the close banner) on
// their way to standard output and standard error.
//
// A terminal in raw mode no longer turns a line feed into carriage return
// plus line feed, so a line ending in a bare line feed leaves the cursor
// below its last character and the next line starts mid-screen. So while
// the terminal is raw, the client's lines to a stream that is a terminal end
// in CR LF; into a file or a pipe their bytes stay exactly as written.
// Console output does not pass through here: it reaches standard output
// unchanged. Both standard streams come through this one place: stderr is
// routed here by say_start, stdout by the output queue's stream
// (client/output.cpp), which calls say_line_ends. Whether the terminal is
// raw is the terminal's flag, which this module reads through a pointer its
// caller gives it: it calls nothing of the terminal module.
//
// The left margin: console output that does not end its line (a prompt)
// leaves the terminal's cursor behind its last character. This module's
// record alone keeps track of that, from the console output that goes to a
// terminal and the client's own lines; a line of the client's own to a terminal then
// starts with CR LF, and the end of the run ends the open line, so that
// neither lands in the middle of the console's.
#pragma once

#include <csignal>
#include <cstddef>
#include <string>

// Whether lines to a stream get CR LF: only on a terminal, and only while
// our raw mode is on.
bool say_wants_crlf(bool terminal_raw, bool stream_is_terminal);

// Appends text to *out with each line feed that does not already follow a
// carriage return written as CR LF. *last is the last byte written to the
// stream before (0 at first) and is updated, so a CR LF split between two
// writes stays as it is.
void say_to_crlf(const char *text, size_t n, char *last, std::string *out);

// One standard stream's state for the line ends.
struct SayStream {
  int fd;
  bool terminal;  // whether fd is a terminal, asked once
  char last;      // last byte that went out
  std::string scratch;
};

// The line ends' record (one in the run record). A handler that ends the
// process reads and writes the volatile fields (say_end_line).
struct SayState {
  // Whether console output left the terminal's cursor off the left margin;
  // written by the loop, read by a handler.
  volatile sig_atomic_t off_margin;
  // The descriptor say_end_line writes, -1 until say_set_end_line_fd.
  volatile sig_atomic_t end_line_fd = -1;
  // Whether the terminal is in raw mode now: the terminal's own flag
  // (TerminalState::raw_now, client/terminal.h), read at every line; null
  // (scan mode) for never.
  const volatile sig_atomic_t *terminal_raw;
  SayStream err;  // standard error, once say_start routed it here
};

// Fills s for descriptor fd.
void say_stream_init(SayStream *s, int fd);

// The bytes to write for text on s: text itself, or its CR LF form held in
// s->scratch, led by CR LF when s is a terminal and console output left the
// cursor off the left margin. *n is updated to their count.
const char *say_line_ends(SayState *say, SayStream *s, const char *text, size_t *n);

// Console output of n bytes went to standard output (when that is a
// terminal, the output module calls this).
void say_console_written(SayState *say, const void *data, size_t n);

// Whether console output left the terminal's cursor off the left margin.
bool say_off_margin(const SayState *say);

// At the end of the run: whether console output left the line open, which
// then counts as ended (the caller writes CR LF behind the output).
bool say_take_open_line(SayState *say);

// The descriptor say_end_line writes: standard output's description that
// never blocks (client/output.h). Until set, none.
void say_set_end_line_fd(SayState *say, int fd);

// For a handler that ends the process: ends the line that console output
// left open, with one attempt to write CR LF that never waits.
// Async-signal-safe.
void say_end_line(SayState *say);

// Routes stderr through a stream that writes fd 2 with the line ends
// above, unbuffered as before; standard output's buffered lines are flushed
// first, so messages keep their place among them. terminal_raw: as in
// SayState. say must live until the process ends. Returns 0, or -1 (stderr
// is then left as it was).
int say_start(SayState *say, const volatile sig_atomic_t *terminal_raw);
