// A console's log (-l DIR): the record of one console's log file; each
// line optionally opened with a timestamp (-T), framed by plumbing/stamp.h,
// which the client's session log shares. Pure; the file itself is opened,
// written and reopened by server/consoles/console_log_file.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr unsigned CONSOLELOG_MODE = 0640;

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

// The mark of the output discarded at a serial console's hand-over.
constexpr const char *CONSOLELOG_DISCARDED = "[discarded] ";
