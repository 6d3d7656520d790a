// The time that opens each line of a log with -T, in both programs (a
// server's console logs, the client's session log), and the framing that
// puts it there. stamp_format and stamp_frame are pure; stamp_now reads
// the wall clock (the monotonic one, plumbing/clock.h, tells no time of
// day).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

// "2026-12-15T09:20:01.123+01:00 " and its terminating NUL.
constexpr size_t STAMP_MAX = 48;

// "YYYY-MM-DDTHH:MM:SS.mmm+HH:MM " (ISO 8601 local time with its offset from
// UTC, then a space) into out, at least STAMP_MAX bytes.
void stamp_format(const struct tm *local, long millis, char *out);

// The stamp of this moment, in local time, into out (STAMP_MAX bytes).
void stamp_now(char *out);

// Appends bytes to out as the log file gets them: with a stamp (null for
// none) in front of every line that begins in them. *at_line_start carries
// the line position from one call to the next.
void stamp_frame(int *at_line_start, const char *stamp, const uint8_t *bytes, size_t n,
                 std::string *out);
