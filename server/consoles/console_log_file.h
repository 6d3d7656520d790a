// Per-console log files (-l DIR): everything a console prints, attached or
// not, appended to DIR/console-N.log. A log never holds the server up: what
// cannot be written at once is dropped and counted, and the count is
// reported. The thin file calls over the record of server/core/console_log.h.
#pragma once

#include "server/core/console_log.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The log directory, opened once for every log: the directory that holds
// it by the path given, then the log directory by its name in there,
// never through a symbolic link in its place. The one that holds it is
// kept: a log directory removed and made anew is looked up there by name,
// never again through a path.
struct ConsoleLogDir {
  int parent_fd;
  int fd;
};

// Returns 0, or -1 with the reason in *why.
int consolelog_open_dir(const std::string &dir, ConsoleLogDir *out, std::string *why);

// Opens (creating with CONSOLELOG_MODE, appending) the log by its name in
// the log directory, kept for the reopens: never through a path that
// could be swapped beneath it, never through a symbolic link, and only a
// regular file of one link (not a FIFO or a device that someone planted
// there, nor a second name of a file elsewhere).
// Returns 0, or -1 with the reason in *why. A log without a path opens as
// nothing.
int consolelog_open(ConsoleLog *log, const ConsoleLogDir *dir, std::string *why);

// Writes what the console printed to its log, at most one write; whatever
// does not go at once is dropped and counted. A first failure and the count
// of what was dropped once writing works again are reported on standard
// error, naming the console and the file. With a mark, a log with
// timestamps shows it after the stamp of every line that begins in these
// bytes (output that no station was shown).
void consolelog_write(ConsoleLog *log, const std::string &console, const uint8_t *bytes, size_t n,
                      const char *mark = nullptr);

// Closes the log for good (its console is gone, or its log moves): its
// file, and a directory it opened itself; the shared directory stays
// (its owner closes it with consolelog_close_dir).
void consolelog_close(ConsoleLog *log);

// Closes a log directory opened by consolelog_open_dir.
void consolelog_close_dir(ConsoleLogDir *dir);

// Closes and opens the log again under its name (after logrotate moved
// it), with the checks of consolelog_open. A log directory that was
// removed since is looked up again by its name in the directory that held
// it, so one made anew is used; a symbolic link found there is refused.
// A failure (a refusal included)
// is reported; the log then stays closed, dropping and
// counting, until the next reopen.
void consolelog_reopen(ConsoleLog *log, const std::string &console);
