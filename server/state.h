// The server's consoles and what a received frame asks of them.
#pragma once

#include "server/consolelog.h"
#include "server/options.h"
#include "server/ring.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t SERVER_BACKLOG_SIZE = 16384;      // output kept while detached
constexpr size_t SERVER_INPUT_QUEUE_SIZE = 65536;  // input the terminal has not taken yet
constexpr unsigned SERVER_DEFAULT_ROWS = 24;
constexpr unsigned SERVER_DEFAULT_COLS = 80;

struct ServerConsole {
  int number;
  std::string command;
  int attached;        // a station is attached
  uint8_t station[6];  // the attached station's MAC
  ServerRing backlog;  // latest output produced while no station was attached
  ServerRing input;    // console input waiting for the terminal to take it
  unsigned rows, cols;  // terminal size, kept across restarts
  // The running program; pid and master are -1 while it is not running.
  pid_t pid;
  int master;
  int master_hup;          // the terminal reported hang-up: stop polling it
  long long restart_at_ms;  // monotonic time of the next start, -1 for none

  // A serial console (kind SERVER_CONSOLE_SERIAL) has no program: its device
  // takes the place of the terminal in `master`, pid stays -1, and
  // restart_at_ms times the next attempt to open the device.
  ServerConsoleKind kind;
  std::string device;
  SerialSettings serial;
  std::string serial_fault;  // kind of the last failure told, "" since the device opened

  ConsoleLog log;  // -l: everything the console prints
};

struct ServerState {
  std::vector<ServerConsole> consoles;
};

void server_state_init(ServerState *state, const ServerConfig *cfg);

// Index of the console with that number, or -1 when it is not offered.
int server_find_console(const ServerState *state, int number);

enum ServerActionKind {
  SERVER_ACT_SCAN_REPLIES,  // one scan reply per console, to `station`
  SERVER_ACT_ATTACH,        // `station` becomes the console's attached station
  SERVER_ACT_DETACH,        // the console has no attached station any more
  SERVER_ACT_WRITE_INPUT,   // write `bytes` (count) to the console's terminal
  SERVER_ACT_SET_SIZE,      // give the console's terminal rows x cols
};

struct ServerAction {
  ServerActionKind kind;
  int console;  // index into ServerState::consoles; -1 for scan replies
  uint8_t station[6];
  const uint8_t *bytes;  // points into the received frame body
  size_t count;
  unsigned rows, cols;
};

constexpr int SERVER_ACTIONS_MAX = 2;

// Actions in the order they are to be carried out.
struct ServerActions {
  int count;
  ServerAction list[SERVER_ACTIONS_MAX];
};

// Decides what one received frame asks for. protocol is the EtherType the
// socket reported (host order), body and count the frame body as received,
// sender the sending station's MAC. Never reads beyond count bytes; frames of
// another EtherType, malformed frames and frames for consoles not offered
// give no action.
void server_dispatch(const ServerState *state, uint16_t protocol,
                     const uint8_t *body, size_t count, const uint8_t sender[6],
                     ServerActions *out);

// Carries out SERVER_ACT_ATTACH and SERVER_ACT_DETACH on the state; other
// actions leave it alone.
void server_apply_attachment(ServerState *state, const ServerAction *action);
