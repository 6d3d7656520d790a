// The configuration as the server runs with it: the command line's alone,
// or with -f the file read and added to (server/core/config_file.h). Read
// whole each time, at the start and on every reload.
#pragma once

#include "server/core/config.h"

#include <string>

// The most a configuration file may hold.
constexpr size_t SERVER_CONFIG_FILE_MAX = 1u << 20;

// Reads cmdline->config_file, parses it and adds the command line's
// settings: the whole configuration in *out. Returns 0, or -1 with a
// one-line reason in *err ("FILE:LINE: ...", "FILE: ..."). Without -f,
// *out is the command line's.
int server_config_load(const ServerConfig *cmdline, ServerConfig *out, std::string *err);
