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
  std::string path;  // empty: this console keeps no log; for messages
  std::string name;  // the file's name in the log directory
  int dir_fd;        // the log directory, opened once for all logs; -1 before
  int own_dir;       // dir_fd was opened by this log at a reopen (the first is shared)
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

// Opens the log directory once, for consolelog_open. Returns the
// descriptor, or -1 with errno.
int consolelog_open_dir(const std::string &dir);

// Opens (creating with CONSOLELOG_MODE, appending) the log by its name in
// the directory dir_fd, kept for the reopens: never through a path that
// could be swapped beneath it, never through a symbolic link, and only a
// regular file of one link (not a FIFO or a device that someone planted
// there, nor a second name of a file elsewhere).
// Returns 0, or -1 with the reason in *why. A log without a path opens as
// nothing.
int consolelog_open(ConsoleLog *log, int dir_fd, std::string *why);

// Writes what the console printed to its log, at most one write; whatever
// does not go at once is dropped and counted. A first failure and the count
// of what was dropped once writing works again are reported on standard
// error, naming the console and the file. With a mark, a log with
// timestamps shows it after the stamp of every line that begins in these
// bytes (output that no station was shown).
void consolelog_write(ConsoleLog *log, int console, const uint8_t *bytes, size_t n,
                      const char *mark = nullptr);

// The mark of the output discarded at a serial console's hand-over.
constexpr const char *CONSOLELOG_DISCARDED = "[discarded] ";

// Closes and opens the log again under its name (after logrotate moved
// it), with the checks of consolelog_open. A log directory that was
// removed since is looked up again by its path, so one made anew is used.
// A failure (a refusal included)
// is reported; the log then stays closed, dropping and
// counting, until the next reopen.
void consolelog_reopen(ConsoleLog *log, int console);
