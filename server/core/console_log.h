// A console's log (-l DIR): the record of one console's log file and the
// framing of its lines, each line optionally opened with a timestamp (-T).
// Pure; the file itself is opened, written and reopened by
// server/consoles/console_log_file.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

constexpr unsigned CONSOLELOG_MODE = 0640;
// "2026-12-15T09:20:01.123+01:00 " and its terminating NUL.
constexpr size_t CONSOLELOG_STAMP_MAX = 48;

struct ConsoleLog {
  std::string path;  // empty: this console keeps no log; for messages
  std::string name;  // the file's name in the log directory
  int dir_fd;        // the log directory, opened once for all logs; -1 before
  int own_dir;       // dir_fd was opened by this log at a reopen (the first is shared)
  int parent_fd;     // the directory that holds it (shared), where one made anew is looked up
  int fd;            // -1 while not open
  int timestamps;    // open each line with the time
  int at_line_start;  // the next byte printed begins a line
  unsigned long long dropped;  // bytes lost since the last report
  int failing;                 // a failure was reported; its count is still due
};

// A log record for `path` (empty for none), not opened yet.
void consolelog_init(ConsoleLog *log, const std::string &path, int timestamps);

// The log directory's path as the directory that holds it and its name in
// there: "/var/log/brantel/" is "/var/log" and "brantel", "logs" is "." and
// "logs", "/" is "/" and ".".
void consolelog_split_dir(const std::string &dir, std::string *parent, std::string *name);

// "YYYY-MM-DDTHH:MM:SS.mmm+HH:MM " (ISO 8601 local time with its offset from
// UTC, then a space) into out, at least CONSOLELOG_STAMP_MAX bytes.
void consolelog_format_stamp(const struct tm *local, long millis, char *out);

// Appends bytes to out as the log file gets them: with a stamp (null for
// none) in front of every line that begins in them. *at_line_start carries
// the line position from one call to the next.
void consolelog_frame(int *at_line_start, const char *stamp, const uint8_t *bytes,
                      size_t n, std::string *out);

// The mark of the output discarded at a serial console's hand-over.
constexpr const char *CONSOLELOG_DISCARDED = "[discarded] ";
