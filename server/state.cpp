#include "server/state.h"

#include "wire/frame.h"

#include <cstring>

void server_state_init(ServerState *state, const ServerConfig *cfg) {
  state->consoles.clear();
  for (const ServerConsoleOption &option : cfg->consoles) {
    ServerConsole c{};
    c.number = option.number;
    c.command = option.command;
    server_ring_init(&c.backlog, SERVER_BACKLOG_SIZE);
    server_ring_init(&c.input, SERVER_INPUT_QUEUE_SIZE);
    c.rows = SERVER_DEFAULT_ROWS;
    c.cols = SERVER_DEFAULT_COLS;
    c.pid = -1;
    c.master = -1;
    c.restart_at_ms = -1;
    state->consoles.push_back(c);
  }
}

int server_find_console(const ServerState *state, int number) {
  for (size_t i = 0; i < state->consoles.size(); i++)
    if (state->consoles[i].number == number) return static_cast<int>(i);
  return -1;
}

static ServerAction *add(ServerActions *out, ServerActionKind kind, int console,
                         const uint8_t station[6]) {
  ServerAction *a = &out->list[out->count++];
  memset(a, 0, sizeof *a);
  a->kind = kind;
  a->console = console;
  memcpy(a->station, station, 6);
  return a;
}

static bool is_attached(const ServerConsole *c, const uint8_t station[6]) {
  return c->attached && memcmp(c->station, station, 6) == 0;
}

// A frame that opens with a FrameHeader is usable only when its length
// covers the header and no more than what arrived.
static bool header_ok(const uint8_t *body, size_t count) {
  if (count < FRAME_HEADER_SIZE) return false;
  uint16_t length = frame_header_length(body);
  // A length below count is fine: Ethernet pads short frames, so bytes may follow the real
  // content.
  return length >= FRAME_HEADER_SIZE && length <= count;
}

void server_dispatch(const ServerState *state, uint16_t protocol,
                     const uint8_t *body, size_t count, const uint8_t sender[6],
                     ServerActions *out) {
  out->count = 0;
  if (protocol != CONSOLE_ETHERTYPE || count < 2) return;
  uint8_t type = body[0];

  if (type == FRAME_SCAN_REQUEST) {
    if (header_ok(body, count)) add(out, SERVER_ACT_SCAN_REPLIES, -1, sender);
    return;
  }

  int index = server_find_console(state, body[1]);
  if (index < 0) return;
  const ServerConsole *c = &state->consoles[static_cast<size_t>(index)];

  switch (type) {
    case FRAME_CONSOLE_INPUT: {
      if (!header_ok(body, count)) return;
      if (!is_attached(c, sender)) add(out, SERVER_ACT_ATTACH, index, sender);
      size_t payload = frame_header_length(body) - FRAME_HEADER_SIZE;
      if (payload > 0) {
        ServerAction *a = add(out, SERVER_ACT_WRITE_INPUT, index, sender);
        a->bytes = body + FRAME_HEADER_SIZE;
        a->count = payload;
      }
      return;
    }
    case FRAME_WINDOW_SIZE: {
      if (count < 4) return;
      if (!is_attached(c, sender)) add(out, SERVER_ACT_ATTACH, index, sender);
      ServerAction *a = add(out, SERVER_ACT_SET_SIZE, index, sender);
      a->rows = body[2];
      a->cols = body[3];
      return;
    }
    case FRAME_HANGUP:
      if (is_attached(c, sender)) add(out, SERVER_ACT_DETACH, index, sender);
      return;
    default:
      return;
  }
}

void server_apply_attachment(ServerState *state, const ServerAction *action) {
  if (action->console < 0) return;
  ServerConsole *c = &state->consoles[static_cast<size_t>(action->console)];
  if (action->kind == SERVER_ACT_ATTACH) {
    c->attached = 1;
    memcpy(c->station, action->station, 6);
  } else if (action->kind == SERVER_ACT_DETACH) {
    c->attached = 0;
    memset(c->station, 0, 6);
  }
}
