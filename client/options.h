// The options of everyday console work, read from the command line into
// g_config (client/config.h): -c/--console, -e/--escape, -l/--log,
// -T/--timestamps, -u/--until, and
// those that later modules add. Start-up calls options_read once, after
// -h, -V and -w and before the final syntax check, and options_conflict
// once the positional words are read.
#pragma once

#include "client/config.h"

#include <string>

// Takes the options out of argv. A missing or bad value ends the process
// with one line on standard error and status 2.
void options_read(char **argv, int *err);

// The one-line reason why the options given cannot go together (--until
// without -w, or in a scan; -T without -l), or an empty string. Pure.
std::string options_conflict(const ClientConfig *cfg);
