// Start-up: command line, interface bring-up, packet socket, hand-off.
#pragma once

#include <string>
#include <vector>

// The line that names a missing interface and those that exist instead:
// "brantel: no interface named eth0 (interfaces here: enp3s0, wlp2s0)",
// "(interfaces here: none)" when there are none. With its line break.
std::string startup_missing_line(const char *ifname, const std::vector<std::string> &present);

// Runs start-up on argv, filling g_config; ends the process with status 0
// (usage), 1 (system failure) or 2 (syntax error), or hands over to the
// terminal set-up and the connection loop and never returns.
[[noreturn]] void client_main(int argc, char **argv);

#define BRANTEL_USAGE "brantel [DEV] [CONSOLE] [DESTMAC] [(scan|debug)]"
