// A server's notices in the console output. brantel-server tells a station
// something only as console output: a line that begins "[brantel-server:"
// (at the start of the output or after a CR or LF). Whether output holds
// anything beyond such lines decides two things: whether a station that is
// not ours answered (client/latch.h), and whether a script's connection got
// an answer at all (status 1 at its end when it did not). This module is the
// one place that tells a notice line from any other. Pure.
#pragma once

#include <cstddef>
#include <cstdint>

// What every notice line opens with.
constexpr char NOTICE_HEAD[] = "[brantel-server:";
constexpr size_t NOTICE_HEAD_LEN = sizeof NOTICE_HEAD - 1;

// The lines of one stream of console output, read as it comes, in pieces
// split anywhere (a line's head may span two frames). Zero is a stream at
// its start.
struct NoticeLines {
  size_t matched;   // bytes of NOTICE_HEAD the current line opened with so far
  bool in_notice;   // the current line is a notice (its head came whole)
  bool in_other;    // the current line is something else
  uint64_t notices;  // notice lines begun
  uint64_t others;   // other lines begun
};

// Reads n more bytes of the stream. CR and LF end a line; empty lines are
// neither notices nor anything else.
void notice_lines_feed(NoticeLines *s, const uint8_t *bytes, size_t n);

// Whether the stream so far holds anything but notices and line ends: a
// line that is not a notice, or the start of one that can no longer become
// one. A head still incomplete at the end counts: it never became a notice.
bool notice_lines_answered(const NoticeLines *s);

// Whether these bytes, read on their own from a line start, are notices and
// nothing else (at least one notice line, every other line empty).
bool notice_only(const uint8_t *bytes, size_t n);
