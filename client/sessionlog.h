// The session log (-l FILE): every byte of console output that brantel
// shows is appended to FILE as it arrives, brantel's own lines never; with
// -T each line of it opens with the time (plumbing/stamp.h, as the
// server's console logs have it). The file is opened once at start-up,
// appended to (created 0600 when missing), never through a symbolic link
// and only when it is a regular file: a FIFO or a device could stall the
// terminal's path, while a regular file's write returns at once, a full
// disk included (ENOSPC).
//
// A write that fails is said in one line and stops the log: the session
// goes on, and the console output not logged from then on is counted in
// one line at the end. The command key's l stops and starts it again
// (appending), one line each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct SessionLog {
  const char *path;  // null: no -l
  int fd;            // -1 while stopped
  int timestamps;    // -T
  int at_line_start;     // the console's next byte begins a line (kept while stopped too)
  bool failed;           // stopped by a failed write, not by the user
  uint64_t unlogged;     // console bytes not logged since a failure
};

// The record for path (null for none), nothing opened.
void sessionlog_init(SessionLog *log, const char *path, int timestamps);

// Opens (or opens again) the file for appending. Returns 0, or -1 with the
// one-line reason (no line break) in *why.
int sessionlog_open(SessionLog *log, std::string *why);

// Logs n bytes of console output. A failure is said on standard error once,
// and stops the log.
void sessionlog_write(SessionLog *log, const uint8_t *bytes, size_t n);

// The command key's l: stops a running log or starts a stopped one. Returns
// the line that says which, with its line break.
std::string sessionlog_toggle(SessionLog *log);

// The line at the end, with its line break, when console output went
// unlogged; else an empty string.
std::string sessionlog_end_line(const SessionLog *log);

// Pure: of n console bytes framed from at_line_start with stamps of
// stamp_len bytes (0 for none), how many are in the log when only the
// first `written` bytes of the framing reached it.
size_t sessionlog_logged(int at_line_start, size_t stamp_len, const uint8_t *bytes, size_t n,
                         size_t written);
