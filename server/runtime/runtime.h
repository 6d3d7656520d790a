// The running server's record: the socket, the consoles, what the loop waits
// for, the frames to send and the rate limits.
#pragma once

#include "pbuf/pbuf.h"
#include "plumbing/deadline.h"
#include "server/core/directory.h"
#include "server/core/log_limits.h"
#include "server/core/notice_rules.h"
#include "server/core/sd_notify.h"
#include "server/core/ratelimit.h"
#include "server/core/state.h"
#include "server/core/timers.h"
#include "server/core/turns.h"
#include "server/core/send_queue.h"

#include <linux/filter.h>

#include <mutex>
#include <vector>

// Timer ids: the server's own deadlines, then one per console (console i
// has SERVER_TIMER_CONSOLES + i).
enum : uint32_t {
  SERVER_TIMER_LINK,  // the next look for a lost interface
  SERVER_TIMER_TX,    // the next try to send after the interface dropped a frame
  SERVER_TIMER_NOTIFY,  // the next status or watchdog note to the service manager
  SERVER_TIMER_LEFTOVERS,  // the SIGKILL for a session left by a console a reload ended
  SERVER_TIMER_CONSOLES,
};

// Why queued frames wait (ServerRuntime::tx_blocked).
enum ServerTxBlocked {
  SERVER_TX_FLOWING,    // sent at the end of each pass
  SERVER_TX_WAIT_ROOM,  // the socket's send buffer is full: until it has room
  SERVER_TX_WAIT_TIME,  // the interface's queue dropped one: a moment later
};

// The session of a console's program that a reload ended along with its
// console: what is left of it gets SIGKILL at kill_at_ms, as after a hang-up.
struct ServerLeftover {
  pid_t session;
  Deadline kill_at_ms;
  std::string label;  // the console it was, for the log
};

// What the workers (server/core/workers.h) count together, so that their
// limits are the server's, whatever worker a frame reaches: the -v lines
// stations can cause and the notices. Taken with `lock` held; a worker
// may take it again while it holds it.
struct ServerShared {
  std::recursive_mutex lock;
  LogLimits log_limits;   // the -v lines stations can cause (server/runtime/verbose_log.h)
  ServerNotices notices;  // the notices' limits and the lines about them (quiet: config.quiet)
};

struct ServerWorkers;  // the workers together (server/run/workers.h)

struct ServerRuntime {
  // The configuration running (read whole again on a reload), and the
  // command line's part of it, which every reload adds to the file's.
  ServerConfig config;
  ServerConfig cmdline;
  // The last reload's refusal ("FILE:LINE: reason"), shown in STATUS=
  // until a reload succeeds; "" for none.
  std::string reload_refused;
  std::vector<ServerLeftover> leftovers;
  int verbose;
  const char *ifname;
  int packet_fd;        // -1 while the interface is gone or down
  int ifindex;
  Deadline link_retry_at_ms;  // next look for the interface, none while it serves
  Repeated link_retry_fault;  // a failed attempt to use it again, logged once per outage
  Repeated tx_refused_fault;  // the reason the socket last refused a frame for itself
  // Frames the kernel dropped at the socket for a full receive queue: read
  // (PACKET_STATISTICS) a second after frames arrive, at most once a second
  // while they keep coming; logged at most every SERVER_DROPS_LOG_MS.
  Deadline drops_check_at_ms;   // next read of the count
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
  // Consoles with output take turns at the queue (server/core/turns.h): the
  // loop lets them join as their terminals become readable, and gives
  // each of them its turn once a pass.
  ServerTurns turns;
  std::vector<size_t> round;  // the round being served (its storage kept)
  std::vector<size_t> parked;  // console indexes
  // Consoles with watchers or joiners (server/runtime/share_send.h), and
  // whether output waits for one of them: the loop does not sleep then.
  std::vector<size_t> sharing;
  Deadline share_wake_at;  // when output that waits for a guest may leave (none: nothing waits)
  // The guests' frames, all consoles together (SHARE_GUEST_RULE), and the
  // owners' frames since the last turns, each worth a share of one.
  RateBucket share_credit;
  unsigned long long share_owner_frames;
  ServerState state;
  ScanLimiter scan_limit;
  ServerDirectory directory;         // the stations the directory console answered (-d)
  ServerShared *shared;              // the limits all workers count together
  ServerNotify notify;               // the service manager, when one asked (server/run/service_manager.h)
  // This worker (server/core/workers.h): its index, the filter of its
  // socket (empty: every frame) and the numbers a scan reply names, every
  // console's in worker 0 and in a server of one worker; the workers
  // together, nullptr in a server of one worker.
  int worker;
  std::vector<sock_filter> rx_filter;
  std::vector<int> scan_numbers;
  ServerWorkers *crew;
};
