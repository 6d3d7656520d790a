// The server's command line: brantel-server [-v] -c N:COMMAND [-c ...] DEV.
#pragma once

#include <string>
#include <vector>

#define SERVER_USAGE "brantel-server [-v] -c N:COMMAND [-c N:COMMAND ...] DEV"

constexpr int SERVER_CONSOLE_MAX = 255;

struct ServerConsoleOption {
  int number;           // 0..SERVER_CONSOLE_MAX
  std::string command;  // run through /bin/sh -c
};

struct ServerConfig {
  int verbose;  // one per -v
  std::string ifname;
  std::vector<ServerConsoleOption> consoles;  // in command-line order
};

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

// Reads "N:COMMAND" into option. Returns 0, or -1 when N is not a decimal
// number from 0 to SERVER_CONSOLE_MAX or the command is empty.
int server_parse_console_option(const char *text, ServerConsoleOption *option);
