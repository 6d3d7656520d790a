// The running server: its socket, its consoles' programs and its log.
#pragma once

#include "pbuf/pbuf.h"
#include "server/state.h"

#include <csignal>

// Set by the signal actions; the loop reads and clears them.
extern volatile sig_atomic_t g_child_ended;
extern volatile sig_atomic_t g_stop_requested;
extern volatile sig_atomic_t g_reopen_logs;  // SIGUSR1

struct ServerRuntime {
  int verbose;
  const char *ifname;
  int packet_fd;
  int ifindex;
  int signal_pipe[2];  // written by the signal actions, read by the loop
  PacketBuffer *buf;   // FRAME_MAX bytes, for every frame sent
  ServerState state;
};

// One line on standard error, "brantel-server: ..." , only with -v.
void server_log(const ServerRuntime *rt, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

long long server_now_ms(void);

// Starts the console's command on a new pseudo-terminal. On failure the
// start is tried again a second later.
void console_start(ServerRuntime *rt, ServerConsole *c);

// Reads what the console's program wrote, as much as is there, and sends
// it to the attached station or keeps it in the backlog.
void console_read_output(ServerRuntime *rt, ServerConsole *c);

// Sends the backlog to the attached station and empties it.
void console_flush_backlog(ServerRuntime *rt, ServerConsole *c);

// Queues input for the terminal and writes what the terminal takes now.
void console_queue_input(ServerConsole *c, const uint8_t *bytes, size_t n);
void console_write_input(ServerConsole *c);

void console_set_size(ServerConsole *c, unsigned rows, unsigned cols);

// Reaps every child that has ended; its console is restarted a second later.
void console_reap(ServerRuntime *rt);

// Hangs up every console's program and waits (bounded) for them to end.
void console_stop_all(ServerRuntime *rt);

// Runs the poll loop until SIGTERM, SIGINT or SIGHUP; returns then.
void server_run_loop(ServerRuntime *rt);
