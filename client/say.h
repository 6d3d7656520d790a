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
// (client/output.cpp), which calls say_line_ends.
#pragma once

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

// Fills s for descriptor fd.
void say_stream_init(SayStream *s, int fd);

// The bytes to write for text on s: text itself, or its CR LF form held in
// s->scratch. *n is updated to their count.
const char *say_line_ends(SayStream *s, const char *text, size_t *n);

// Routes stderr through a stream that writes fd 2 with the line ends
// above, unbuffered as before; standard output's buffered lines are flushed
// first, so messages keep their place among them. Returns 0, or -1 (stderr
// is then left as it was).
int say_start(void);
