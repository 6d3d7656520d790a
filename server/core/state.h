// The server's consoles and what a received frame asks of them: which
// stations count, who owns a console, and when a session is to end.
#pragma once

#include "plumbing/deadline.h"
#include "plumbing/repeated.h"
#include "server/core/backlog.h"
#include "server/core/console_log.h"
#include "server/core/config.h"
#include "server/core/handover.h"
#include "server/core/input_queue.h"
#include "server/core/ratelimit.h"
#include "server/core/console_stats.h"
#include "server/core/break_match.h"
#include "server/core/share.h"
#include "wire/frame.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t SERVER_INPUT_QUEUE_SIZE = 4u << 20;     // input the terminal has not taken yet
constexpr unsigned SERVER_DEFAULT_ROWS = 24;
constexpr unsigned SERVER_DEFAULT_COLS = 80;

// What only a program console (-c) has: the program, leader of its own
// session on a pseudo-terminal whose master side is the console's `fd`.
struct ServerProgramPart {
  std::string command;  // run through /bin/sh -c
  pid_t pid;            // the running program, -1 while it is not running
  // A session being ended by a hang-up: its id (the leader's pid), and when
  // whatever is left of it gets SIGKILL; 0 and none when there is none.
  pid_t ending_session;
  Deadline kill_at_ms;
  int hung_up;  // the running program was hung up: start afresh once it is reaped
  // The running program was given input since it started. One that was not
  // is as good as a fresh one: a hang-up leaves it running.
  int touched;
  // Starts of the program (RESTART_RULE): those beyond it are delayed;
  // starts_delayed counts them since the first was logged.
  RateBucket starts;
  unsigned long starts_delayed;
  unsigned long runs;  // starts so far: the first is the operator's, the rest follow sessions
  // Failures that can repeat, each told once (plumbing/repeated.h).
  Repeated start_fault;  // the program cannot be started
  Repeated proc_fault;   // /proc cannot be read to find a session's processes
  Repeated end_fault;    // a signal the session being ended refused: once per hang-up
};

// What only a serial console (-s) has: a device, opened as the console's
// `fd`, and no program, so no process and no session of ours to end.
struct ServerSerialPart {
  std::string device;
  SerialSettings settings;
  Repeated fault;     // the kind of failure last told; forgotten once the device opens
  std::string lock;   // the lock file this server made for the device, "" for none
  // The `dtr` pulse that ends the board's session: DTR and RTS were dropped
  // and are raised again at this deadline, none while they are up. A
  // deadline, never a sleep, so the loop serves everything else meanwhile.
  Deadline dtr_raise_at_ms;
  // Lasting conditions of the device, each said once (plumbing/repeated.h).
  Repeated modem_lines_fault;  // it has no modem lines
  Repeated lock_file_fault;    // no lock file could be made for it
  // Lines about ending the board's session: a few, then one a second, so
  // that a storm of attach and hang-up pairs cannot flood the log; the
  // hang-ups not logged are counted in the next line.
  RateBucket hangup_log;
  unsigned long hangups_unlogged;
  // The board's output since its owner went, discarded until the line is
  // handed over (server/core/handover.h).
  Handover handover;
  // break=: the owner's input matched so far, held back until this time at
  // the latest (none while nothing is held); the BREAKs still to send, each
  // as the number of queued input bytes to write before it; the first of
  // them is on the line (break_on) or waits for the line's output to drain,
  // until break_at_ms.
  BreakMatch brk;
  Deadline break_release_at_ms;
  std::vector<size_t> breaks;
  int break_on;
  Deadline break_at_ms;
  Deadline break_drain_until_ms;  // the wait for the output to drain ends here
  Repeated break_fault;             // the device takes no BREAK, said once
};

// One offered console: what every console has (owner, queues, the
// descriptor the loop serves), then the part of its kind. Only the part
// named by `kind` is in use; the other keeps its initial values.
struct ServerConsole {
  int number;
  std::string name;   // name=, "" for none
  // What the log, the status and the notices call it: "console 3", or
  // "console 3 (old-board)" when it has a name.
  std::string label;
  ServerConsoleKind kind;
  bool keep;           // a hang-up leaves the console's session alone
  // The owner: the attached station, when it attached and when it last
  // sent a frame for this console (monotonic milliseconds).
  int attached;
  uint8_t station[6];
  long long attached_ms;
  long long heard_ms;
  ServerBacklog backlog;  // latest output produced while no station was attached
  ServerQueue input;   // console input waiting for the terminal to take it
  unsigned rows, cols;  // terminal size, kept across restarts
  // The descriptor the console is served through: the master side of the
  // program's pseudo-terminal, or the serial device; -1 while closed.
  int fd;
  int fd_hup;               // it reported hang-up: stop polling it
  // The deadline at which the console is next brought up (the program
  // started, the device opened), or none.
  Deadline open_at_ms;
  Repeated size_fault;  // the window size cannot be set
  // The loop's view of `fd`: the events registered with its epoll (-1
  // while not registered), and whether reading waits for the socket to take
  // more frames.
  int watched;
  int parked;
  // Output read and held back: while a stream flows, a moment with nothing
  // in the terminal does not make a short frame at once, and its frames
  // gather into a run; the next reads complete them, or they leave as they
  // are at held_until_ms (none: they wait for the socket to take frames
  // again, or for the console's next turn). Its first held_len bytes; sized
  // when first needed.
  std::vector<uint8_t> held;
  size_t held_len;
  Deadline held_until_ms;

  ServerProgramPart program;  // kind SERVER_CONSOLE_PROGRAM
  ServerSerialPart serial;    // kind SERVER_CONSOLE_SERIAL

  ConsoleLog log;  // -l: everything the console prints
  ServerConsoleStats stats;  // for the status report
  // Who may watch, join or take over, and who watches or joins now
  // (server/core/share.h, server/core/share_rules.h).
  ShareConsole share;
};

inline bool console_is_serial(const ServerConsole *c) {
  return c->kind == SERVER_CONSOLE_SERIAL;
}

// Whether the console has a program process of ours: started and not yet
// reaped. Never true of a serial console.
inline bool console_has_process(const ServerConsole *c) {
  return c->kind == SERVER_CONSOLE_PROGRAM && c->program.pid > 0;
}

struct ServerState {
  std::vector<ServerConsole> consoles;
  // The interface's own address, once known: no station sends from it, so
  // a frame that claims it is forged.
  uint8_t own_mac[6];
  int have_own_mac;
  long long idle_ms;                // owner idle time before replacement; 0 never
  std::vector<ServerMac> allowed;   // empty: every station
  int directory = -1;               // the directory console's number (-d); -1 for none
  // The numbers of the consoles other workers serve (server/core/workers.h),
  // named with these in a notice of the consoles offered; none of their
  // frames come here.
  std::vector<int> elsewhere;
  // Lines typed at consoles by stations with a right there but no
  // ownership, and how often each may choose (server/core/share_rules.h).
  ShareLines lines;
  ScanLimiter choices;
};

void server_state_init(ServerState *state, const ServerConfig *cfg);

// A console's record as it starts, from its settings and the log
// directory and timestamps of cfg: no owner, nothing queued, nothing open.
void server_console_init(ServerConsole *c, const ServerConsoleOption *option,
                         const ServerConfig *cfg);

// "console 3", or "console 3 (old-board)" for a console named so.
std::string server_console_label(int number, const std::string &name);

// Index of the console with that number, or -1 when it is not offered.
int server_find_console(const ServerState *state, int number);

// Whether a frame from `sender`, as the kernel classed it (PACKET_HOST,
// PACKET_BROADCAST, ...), comes from a real station addressed to us: not a
// group source address, not a frame for another station seen on a
// promiscuous interface, not our own.
bool server_real_station(const uint8_t sender[6], uint8_t pkttype);

// Whether the allow-list lets the station in.
bool server_station_allowed(const ServerState *state, const uint8_t station[6]);

// Whether the console's owner has sent nothing for the idle time.
bool server_owner_idle(const ServerState *state, const ServerConsole *c,
                       long long now_ms);

enum ServerActionKind {
  SERVER_ACT_SCAN_REPLIES,  // one scan reply per console, to `station`
  SERVER_ACT_END_SESSION,   // hang up the console's program and its session
  SERVER_ACT_ATTACH,        // `station` becomes the console's owner
  SERVER_ACT_DETACH,        // the console has no owner any more
  SERVER_ACT_WRITE_INPUT,   // write `bytes` (count) to the console's terminal
  SERVER_ACT_SET_SIZE,      // give the console's terminal rows x cols
  SERVER_ACT_REFUSE,        // the frame is ignored for `refusal`; log it
  SERVER_ACT_SHARE,         // `share` of a station other than the owner (share_rules.h)
  SERVER_ACT_DIRECTORY,     // a frame of `type` (input in `bytes`) for the directory console
};

// What a frame from a station other than the owner does to the console's
// sharing (SERVER_ACT_SHARE).
enum ServerShareOp {
  SERVER_SHARE_LINE,    // keep `line`, what the station typed of its line so far
  SERVER_SHARE_CHOOSE,  // it typed the line `letter`, to which it has the right; keep `line`
  SERVER_SHARE_HEARD,   // a frame from a watcher or joiner: it is still there
  SERVER_SHARE_LEAVE,   // a watcher or joiner hung up
};

enum ServerRefusal {
  SERVER_REFUSED_NONE,
  SERVER_REFUSED_NOT_OWNER,    // the console is owned by another station
  SERVER_REFUSED_NOT_ALLOWED,  // the station is not on the allow-list
  SERVER_REFUSED_WATCHING,     // keys of a station that watches the console
};

struct ServerAction {
  ServerActionKind kind;
  int console;  // index into ServerState::consoles; -1 for scan replies
  uint8_t station[6];
  const uint8_t *bytes;  // points into the received frame body
  size_t count;
  unsigned rows, cols;
  ServerRefusal refusal;
  uint8_t type;         // the received frame's type
  int replaces_idle;    // ATTACH: the console had an idle owner
  long long at_ms;      // when the frame arrived
  ServerShareOp share;  // SHARE: what it does
  char letter;          // SHARE CHOOSE: 'w', 'j' or 't'
  ShareLine line;       // SHARE LINE and CHOOSE: the station's line afterwards
};

constexpr int SERVER_ACTIONS_MAX = 3;

// Actions in the order they are to be carried out.
struct ServerActions {
  int count;
  ServerAction list[SERVER_ACTIONS_MAX];
};

// One received frame: protocol is the EtherType the socket reported (host
// order), pkttype the kernel's class of it, body and count the frame body as
// received, now_ms the monotonic time of its arrival.
struct ServerReceived {
  uint16_t protocol;
  uint8_t pkttype;
  uint8_t sender[6];
  const uint8_t *body;
  size_t count;
  long long now_ms;
};

// Decides what one received frame asks for. Never reads beyond count bytes;
// frames of another EtherType, from no real station (a group source, a frame
// for another station, or one that claims the server's own address),
// malformed frames and frames for consoles not offered give no action.
//
// Ownership: input and window-size frames for a free console make the sender
// its owner; from the owner they are carried out; from another station they
// are refused while the owner is attached and not idle. An idle owner is
// replaced: its session is ended (unless the console keeps its program) and
// the sender attached. The owner's hang-up detaches it and ends the session
// (unless the console keeps its program).
//
// Sharing (server/core/share.h): a station with a right on an owned console
// chooses by typing a line; until it does, its keys are refused as any
// other's. A watcher's window size is only heard, its keys refused (a line
// it types may still choose to join or take over); a joiner's keys are
// written as the owner's are; the hang-up of either ends only its own
// stay. Neither ever replaces an idle owner.
//
// The directory console is never owned: its input, window sizes and
// hang-ups from an allowed station give SERVER_ACT_DIRECTORY (console -1).
void server_dispatch(const ServerState *state, const ServerReceived *rx,
                     ServerActions *out);

// Carries out the state part of an action: the owner on ATTACH and DETACH,
// the owner's last-heard time on every action from it. Other actions leave
// the state alone.
void server_apply_attachment(ServerState *state, const ServerAction *action);
