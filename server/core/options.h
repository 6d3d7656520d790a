// The server's command line:
// brantel-server [-v] [-q] [-i SECONDS] [-a MAC ...] [-l DIR [-T]]
//   {-c N[,keep]:COMMAND | -s N:DEVICE[,SETTINGS]} ... DEV
#pragma once

#include "server/core/config.h"

#include <string>

#define SERVER_USAGE \
  "brantel-server [-v] [-q] [-i SECONDS] [-a MAC ...] [-l DIR [-T]] " \
  "{-c N[,keep]:COMMAND | -s N:DEVICE[,SETTINGS]} ... DEV"

constexpr int SERVER_CONSOLE_MAX = 255;
// An owner that has sent nothing for this long may be replaced by another
// station (-i; 0 never).
constexpr int SERVER_DEFAULT_IDLE_S = 600;
constexpr int SERVER_IDLE_MAX_S = 1000000;

enum ServerOptResult {
  SERVER_OPT_RUN,    // cfg is complete
  SERVER_OPT_HELP,   // -h or --help: print the usage, status 0
  SERVER_OPT_VERSION,  // -V or --version: print the version, status 0
  SERVER_OPT_ERROR,  // *err holds a one-line reason: status 2
};

// Reads argv (edited in place by the argument scanner) into cfg. The help
// and version options win over every error in the other words.
ServerOptResult server_parse_options(char **argv, ServerConfig *cfg,
                                     std::string *err);

// Reads "N:COMMAND" or "N,keep:COMMAND" into option. Returns 0, or -1 when N
// is not a decimal number from 0 to SERVER_CONSOLE_MAX, the word between the
// number and the colon is not ",keep", or the command is empty.
int server_parse_console_option(const char *text, ServerConsoleOption *option);

// Reads a station address written as six groups of one or two hexadecimal
// digits separated by colons. Returns 0, or -1 for anything else.
int server_parse_mac(const char *text, uint8_t mac[6]);

// Reads "N:DEVICE[,SETTINGS]" into option (kind SERVER_CONSOLE_SERIAL).
// Returns 0, or -1 with a one-line reason in *err.
int server_parse_serial_option(const char *text, ServerConsoleOption *option,
                               std::string *err);
