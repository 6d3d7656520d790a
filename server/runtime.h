// The running server: its record (socket, consoles, rate limits), the flags
// the signal actions set, and the log of what only -v shows.
#pragma once

#include "pbuf/pbuf.h"
#include "server/notice.h"
#include "server/notify.h"
#include "server/ratelimit.h"
#include "server/state.h"
#include "server/timers.h"
#include "server/turns.h"
#include "server/txq.h"

#include <csignal>
#include <vector>

// Set by the signal actions; the loop reads and clears them.
extern volatile sig_atomic_t g_child_ended;
extern volatile sig_atomic_t g_stop_requested;
extern volatile sig_atomic_t g_reopen_logs;  // SIGUSR1
extern volatile sig_atomic_t g_report_status;  // SIGUSR2

// Timer ids: the server's own deadlines, then one per console (console i
// has SERVER_TIMER_CONSOLES + i).
enum : uint32_t {
  SERVER_TIMER_LINK,  // the next look for a lost interface
  SERVER_TIMER_TX,    // the next try to send after the interface dropped a frame
  SERVER_TIMER_NOTIFY,  // the next status or watchdog note to the service manager
  SERVER_TIMER_CONSOLES,
};

// Why queued frames wait (ServerRuntime::tx_blocked).
enum ServerTxBlocked {
  SERVER_TX_FLOWING,    // sent at the end of each pass
  SERVER_TX_WAIT_ROOM,  // the socket's send buffer is full: until it has room
  SERVER_TX_WAIT_TIME,  // the interface's queue dropped one: a moment later
};

struct ServerRuntime {
  int verbose;
  const char *ifname;
  int packet_fd;        // -1 while the interface is gone or down
  int ifindex;
  long long link_retry_at_ms;  // next look for the interface, -1 while it serves
  int link_retry_told;         // a failed attempt to use it again was logged
  // Frames the kernel dropped at the socket for a full receive queue: read
  // (PACKET_STATISTICS) a second after frames arrive, at most once a second
  // while they keep coming; logged at most every SERVER_DROPS_LOG_MS.
  long long drops_check_at_ms;  // next read of the count, -1 for none
  long long drops_log_at_ms;    // earliest time of the next line about drops
  unsigned long long drops_unlogged;
  unsigned long long drops_total;
  int signal_pipe[2];  // written by the signal actions, read by the loop
  // What the loop waits for: every descriptor registered once with epoll,
  // changed only when what it waits for changes; every deadline in timers.
  int epoll_fd;
  int socket_watched;  // events registered for packet_fd, -1 when not registered
  ServerTimers timers;
  // Frames for the socket, sent together once a pass. While the socket
  // takes no more, consoles with output to send are parked: not read, so
  // that their programs wait instead of their output being lost.
  ServerTxQueue tx;
  ServerTxBlocked tx_blocked;
  // Consoles with output take turns at the queue (server/turns.h): the
  // loop lets them join as their terminals become readable, and gives
  // each of them its turn once a pass.
  ServerTurns turns;
  std::vector<size_t> round;  // the round being served (its storage kept)
  std::vector<size_t> parked;  // console indexes
  ServerState state;
  ScanLimiter scan_limit;
  RateBucket refusal_log;            // log lines about refused frames
  unsigned long refusals_unlogged;   // refused frames not logged since the last line
  ServerNotices notices;             // what stations are told in the console (-q: nothing)
  RateBucket session_log;            // -v lines about attaches and hang-ups
  unsigned long session_lines_unlogged;
  ServerNotify notify;               // the service manager, when one asked (server/service.h)
};

// One line on standard error, "brantel-server: ...", only with -v. Never
// blocks (server/log.h).
void server_log_verbose(const ServerRuntime *rt, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

// A -v line about an attach, a detach, a takeover or a hang-up: a few, then
// a few a second (SESSION_LOG_RULE), so that a storm of forged pairs cannot
// flood the log; the next line logged says how many were left out.
void server_log_session(ServerRuntime *rt, long long now_ms, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
