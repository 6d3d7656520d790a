// The flags the server's signal actions set (server/run/main.cpp installs
// them); the loop reads and clears them. A byte on the runtime's signal pipe
// only wakes the loop: the flags say why.
#pragma once

#include <csignal>

extern volatile sig_atomic_t g_child_ended;     // SIGCHLD
extern volatile sig_atomic_t g_stop_requested;  // SIGTERM, SIGINT, SIGHUP
extern volatile sig_atomic_t g_reopen_logs;     // SIGUSR1
extern volatile sig_atomic_t g_report_status;   // SIGUSR2
