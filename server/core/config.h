// The server's configuration: the consoles to offer, the stations to serve
// and the interface, as the command line (server/core/options.h) and the
// configuration file (server/core/config_file.h) gave them. The state is
// started from it, and a reload compares two of them
// (server/core/reload_plan.h).
#pragma once

#include "server/core/serial_settings.h"
#include "server/core/share.h"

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
  std::string name{};   // name=: "" for none (server_name_check)
  int line = 0;         // the configuration file's line; 0 from the command line
  ServerConsoleKind kind = SERVER_CONSOLE_PROGRAM;
  // Serial consoles only: the device and its settings, read from `command`.
  std::string device{};
  SerialSettings serial{};
  ShareSettings share{};  // watch=, join=, take=, guests=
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
  int directory = -1;     // -d: the directory console's number; -1 for none
  std::string config_file;  // -f: the file read at the start and on SIGHUP; "" for none
  bool idle_given = false;  // -i (or idle in the file) was given, not the default
  ShareSettings share_defaults{};  // sharing for consoles that give none of their own
  // -j: the workers serving the consoles (server/core/workers.h); 0 for as
  // many as the server may use processors. Counted once, at the start.
  int workers = 0;
};
