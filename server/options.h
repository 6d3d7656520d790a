// The server's command line: brantel-server [-v] [-l DIR [-T]]
// -c N:COMMAND | -s N:DEVICE[,SETTINGS] [...] DEV.
#pragma once

#include "server/serial.h"

#include <string>
#include <vector>

#define SERVER_USAGE \
  "brantel-server [-v] [-l DIR [-T]] {-c N:COMMAND | -s N:DEVICE[,SETTINGS]} ... DEV"

constexpr int SERVER_CONSOLE_MAX = 255;

enum ServerConsoleKind {
  SERVER_CONSOLE_PROGRAM,  // -c: a program on a pseudo-terminal
  SERVER_CONSOLE_SERIAL,   // -s: a serial device
};

struct ServerConsoleOption {
  int number;           // 0..SERVER_CONSOLE_MAX
  std::string command;  // run through /bin/sh -c
  // Serial consoles only.
  ServerConsoleKind kind = SERVER_CONSOLE_PROGRAM;
  std::string device{};
  SerialSettings serial{};
};

struct ServerConfig {
  int verbose;  // one per -v
  std::string ifname;
  std::vector<ServerConsoleOption> consoles;  // in command-line order
  std::string log_dir;  // -l: console logs in this directory; empty for none
  int log_timestamps = 0;  // -T: each logged line opens with the time
};

enum ServerOptResult {
  SERVER_OPT_RUN,    // cfg is complete
  SERVER_OPT_HELP,   // -h or --help: print the usage, status 0
  SERVER_OPT_ERROR,  // *err holds a one-line reason: status 2
};

// Reads argv (edited in place by the argument scanner) into cfg.
ServerOptResult server_parse_options(char **argv, ServerConfig *cfg,
                                     std::string *err);

// Reads "N:COMMAND" into option. Returns 0, or -1 when N is not a decimal
// number from 0 to SERVER_CONSOLE_MAX or the command is empty.
int server_parse_console_option(const char *text, ServerConsoleOption *option);

// Reads "N:DEVICE[,SETTINGS]" into option (kind SERVER_CONSOLE_SERIAL).
// Returns 0, or -1 with a one-line reason in *err.
int server_parse_serial_option(const char *text, ServerConsoleOption *option,
                               std::string *err);
