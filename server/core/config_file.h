// The configuration file (-f FILE): one item a line, every command-line
// setting with a line of its own, read whole into the one configuration
// record, at the start and again on each reload. Pure: the caller reads
// the file and passes its text.
//
//   interface eth1
//   verbose | quiet | timestamps
//   idle SECONDS
//   allow MAC [MAC ...]           (the lines add up)
//   log-dir DIR
//   directory N                   (0 to 99)
//   console N [name=NAME] [keep] program COMMAND...
//   console N [name=NAME] serial DEVICE[,SETTINGS]
//
// A '#' at the start of a word begins a comment that runs to the end of
// the line; blank lines are nothing. A program's COMMAND is the rest of
// the line, run through /bin/sh -c as -c runs it; DEVICE[,SETTINGS] is
// what -s takes after "N:".
#pragma once

#include "server/core/config.h"

#include <string>

// Reads the file's text into *cfg (cleared first; nothing from the command
// line). Returns 0, or -1 with "PATH:LINE: reason" in *err for the first
// line that is wrong: an unknown word, a missing or bad value, a console
// or a single-valued setting given twice.
int server_config_file_parse(const std::string &path, const std::string &text,
                             ServerConfig *cfg, std::string *err);

// The command line's settings added to the file's, into *out: the consoles
// and allowed stations of both, a flag given in either, and of each
// single-valued setting the command line's value where it gives one.
// Returns 0, or -1 with *err ("PATH:LINE: ..." or "PATH: ...") when the two
// offer the same console number, device or name.
int server_config_merge(const ServerConfig *file, const ServerConfig *cmdline,
                        ServerConfig *out, std::string *err);

// Whether a merged configuration is one to run: a console at least, an
// interface, timestamps only with a log directory. Returns 0, or -1 with
// "PATH: reason" in *err.
int server_config_check(const ServerConfig *cfg, std::string *err);
