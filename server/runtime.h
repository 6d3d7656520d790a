// The running server: its socket, its consoles' programs and its log.
#pragma once

#include "pbuf/pbuf.h"
#include "server/ratelimit.h"
#include "server/state.h"

#include <csignal>

// Set by the signal actions; the loop reads and clears them.
extern volatile sig_atomic_t g_child_ended;
extern volatile sig_atomic_t g_stop_requested;
extern volatile sig_atomic_t g_reopen_logs;  // SIGUSR1

struct ServerRuntime {
  int verbose;
  const char *ifname;
  int packet_fd;        // -1 while the interface is gone or down
  int ifindex;
  long long link_retry_at_ms;  // next look for the interface, -1 while it serves
  int link_retry_told;         // a failed attempt to use it again was logged
  int signal_pipe[2];  // written by the signal actions, read by the loop
  PacketBuffer *buf;   // FRAME_MAX bytes, for every frame sent
  ServerState state;
  ScanLimiter scan_limit;
  RateBucket refusal_log;            // log lines about refused frames
  unsigned long refusals_unlogged;   // refused frames not logged since the last line
};

// One line on standard error, "brantel-server: ..." , only with -v. Never
// blocks (server/log.h).
void server_log(const ServerRuntime *rt, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

long long server_now_ms(void);

// The interface (server/link.cpp). server_link_open brings it up, opens and
// binds the packet socket; 0, or with errno set and *failed naming the call
// -2 when the interface cannot be brought up or is missing, -1 when the
// socket cannot be opened or bound. server_link_lost
// closes the socket after the interface went down or away and logs it once;
// server_link_retry looks for it again and serves again once it is back.
int server_link_open(ServerRuntime *rt, const char **failed);
void server_link_lost(ServerRuntime *rt, int err);
void server_link_retry(ServerRuntime *rt);

// Starts the console's command on a new pseudo-terminal. On failure the
// start is tried again a second later.
void console_start(ServerRuntime *rt, ServerConsole *c);

// Reads what the console's program wrote, as much as is there, and sends
// it to the attached station or keeps it in the backlog.
void console_read_output(ServerRuntime *rt, ServerConsole *c);

// Sends the backlog to the attached station and empties it.
void console_flush_backlog(ServerRuntime *rt, ServerConsole *c);

// Queues input for the terminal and writes what the terminal takes now.
// Input that arrives while the program is not running waits for its start.
void console_queue_input(ServerRuntime *rt, ServerConsole *c, const uint8_t *bytes,
                         size_t n);
void console_write_input(ServerRuntime *rt, ServerConsole *c);

void console_set_size(ServerConsole *c, unsigned rows, unsigned cols);

// Hangs up the console's program as a serial line losing carrier would:
// SIGHUP to every process of its session, SIGKILL to what is left two
// seconds later; its terminal, backlog and pending input are discarded, and
// a fresh program starts as soon as the old one has ended.
void console_end_session(ServerRuntime *rt, ServerConsole *c);

// SIGKILL for the sessions whose time is up.
void console_kill_overdue(ServerRuntime *rt, long long now_ms);

// Reaps every child that has ended; its console is restarted a second later
// (at once after a hang-up).
void console_reap(ServerRuntime *rt);

// Ends the session of every console's program: SIGHUP, SIGKILL two seconds
// later for what is left; returns within about 2.5 seconds.
void console_stop_all(ServerRuntime *rt);

// Runs the poll loop until SIGTERM, SIGINT or SIGHUP; returns then.
void server_run_loop(ServerRuntime *rt);
