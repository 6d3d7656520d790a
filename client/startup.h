// Start-up: command line, interface bring-up, packet socket, hand-off.
#pragma once

// Runs start-up on argv, filling g_config; ends the process with status 0
// (usage), 1 (system failure) or 2 (syntax error), or hands over to the
// terminal set-up and the connection loop and never returns.
[[noreturn]] void client_main(int argc, char **argv);

#define BRANTEL_USAGE "brantel [DEV] [CONSOLE] [DESTMAC] [(scan|debug)]"
