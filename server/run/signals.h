// The flags the server's signal actions set (server/run/main.cpp installs
// them); the loop reads and clears them. A byte on the runtime's signal pipe
// only wakes the loop: the flags say why.
#pragma once

#include <csignal>

extern volatile sig_atomic_t g_child_ended;     // SIGCHLD
extern volatile sig_atomic_t g_stop_requested;  // SIGTERM, SIGINT, SIGHUP without -f
extern volatile sig_atomic_t g_reload_requested;  // SIGHUP with -f
// Set once before the signal actions are installed: SIGHUP reloads.
extern volatile sig_atomic_t g_hup_reloads;
extern volatile sig_atomic_t g_reopen_logs;     // SIGUSR1
extern volatile sig_atomic_t g_report_status;   // SIGUSR2
