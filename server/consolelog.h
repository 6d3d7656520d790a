// Per-console log files (-l DIR): everything a console prints, attached or
// not, appended to DIR/console-N.log, each line optionally opened with a
// timestamp (-T). A log never holds the server up: what cannot be written at
// once is dropped and counted, and the count is reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

constexpr unsigned CONSOLELOG_MODE = 0640;
// "2026-12-15T09:20:01.123+01:00 " and its terminating NUL.
constexpr size_t CONSOLELOG_STAMP_MAX = 48;

struct ConsoleLog {
  std::string path;  // empty: this console keeps no log
  int fd;            // -1 while not open
  int timestamps;    // open each line with the time
  int at_line_start;  // the next byte printed begins a line
  unsigned long long dropped;  // bytes lost since the last report
  int failing;                 // a failure was reported; its count is still due
};

// A log record for `path` (empty for none), not opened yet.
void consolelog_init(ConsoleLog *log, const std::string &path, int timestamps);

// "YYYY-MM-DDTHH:MM:SS.mmm+HH:MM " (ISO 8601 local time with its offset from
// UTC, then a space) into out, at least CONSOLELOG_STAMP_MAX bytes.
void consolelog_format_stamp(const struct tm *local, long millis, char *out);

// Appends bytes to out as the log file gets them: with a stamp (null for
// none) in front of every line that begins in them. *at_line_start carries
// the line position from one call to the next.
void consolelog_frame(int *at_line_start, const char *stamp, const uint8_t *bytes,
                      size_t n, std::string *out);

// Opens (creating with CONSOLELOG_MODE, appending) the log. Returns 0, or -1
// with errno set. A log without a path opens as nothing.
int consolelog_open(ConsoleLog *log);

// Writes what the console printed to its log, at most one write; whatever
// does not go at once is dropped and counted. A first failure and the count
// of what was dropped once writing works again are reported on standard
// error, naming the console and the file.
void consolelog_write(ConsoleLog *log, int console, const uint8_t *bytes, size_t n);

// Closes and opens the log again under its path (after logrotate moved
// it). A failure is reported; the log then stays closed, dropping and
// counting, until the next reopen.
void consolelog_reopen(ConsoleLog *log, int console);
