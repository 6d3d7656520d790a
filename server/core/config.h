// The server's configuration as the command line gave it: the consoles to
// offer, the stations to serve and the interface. Filled by the option
// parser (server/core/options.h), read by the state it starts from.
#pragma once

#include "server/core/serial_settings.h"

#include <cstdint>
#include <string>
#include <vector>

enum ServerConsoleKind {
  SERVER_CONSOLE_PROGRAM,  // -c: a program on a pseudo-terminal
  SERVER_CONSOLE_SERIAL,   // -s: a serial device
};

struct ServerConsoleOption {
  int number;           // 0..SERVER_CONSOLE_MAX (server/core/options.h)
  std::string command;  // -c: run through /bin/sh -c; -s: the text after "N:"
  bool keep = false;    // -c ",keep": a hang-up leaves the program running
  ServerConsoleKind kind = SERVER_CONSOLE_PROGRAM;
  // Serial consoles only: the device and its settings, read from `command`.
  std::string device{};
  SerialSettings serial{};
};

struct ServerMac {
  uint8_t bytes[6];
};

struct ServerConfig {
  int verbose;  // one per -v
  int idle_s;   // -i: owner idle time before it may be replaced; 0 never
  std::vector<ServerMac> allowed;  // -a: the only stations served; empty: all
  std::string ifname;
  std::vector<ServerConsoleOption> consoles;  // in command-line order
  std::string log_dir;  // -l: console logs in this directory; empty for none
  int log_timestamps = 0;  // -T: each logged line opens with the time
  int quiet = 0;  // -q: stations are told nothing in the console (server/core/notice_rules.h)
};
