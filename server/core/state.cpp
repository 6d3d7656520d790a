#include "server/core/state.h"

#include "wire/frame.h"
#include "wire/mac.h"

#include <linux/if_packet.h>

#include <cstring>

std::string server_console_label(int number, const std::string &name) {
  std::string label = "console " + std::to_string(number);
  if (!name.empty()) label += " (" + name + ")";
  return label;
}

void server_console_init(ServerConsole *c, const ServerConsoleOption *option,
                         const ServerConfig *cfg) {
  c->number = option->number;
  c->name = option->name;
  c->label = server_console_label(option->number, option->name);
  c->program.command = option->command;
  c->keep = option->keep;
  server_backlog_init(&c->backlog);
  server_queue_init(&c->input, SERVER_INPUT_QUEUE_SIZE);
  c->rows = SERVER_DEFAULT_ROWS;
  c->cols = SERVER_DEFAULT_COLS;
  c->program.pid = -1;
  c->fd = -1;
  c->watched = -1;
  c->open_at_ms = DEADLINE_NONE;
  c->program.ending_session = 0;
  c->program.kill_at_ms = DEADLINE_NONE;
  c->serial.dtr_raise_at_ms = DEADLINE_NONE;
  c->serial.break_release_at_ms = DEADLINE_NONE;
  c->serial.break_at_ms = DEADLINE_NONE;
  c->serial.break_drain_until_ms = DEADLINE_NONE;
  c->held_until_ms = DEADLINE_NONE;
  rate_bucket_init(&c->program.starts, &RESTART_RULE, 0);
  c->kind = option->kind;
  c->serial.device = option->device;
  c->serial.settings = option->serial;
  c->share.settings = share_settings_over(option->share, cfg->share_defaults);
  consolelog_init(&c->log,
                  cfg->log_dir.empty()
                      ? std::string()
                      : cfg->log_dir + "/console-" + std::to_string(c->number) + ".log",
                  cfg->log_timestamps);
}

void server_state_init(ServerState *state, const ServerConfig *cfg) {
  state->consoles.clear();
  state->idle_ms = static_cast<long long>(cfg->idle_s) * 1000;
  state->allowed = cfg->allowed;
  state->directory = cfg->directory;
  state->lines.entries.clear();
  scan_limiter_init(&state->choices, &SHARE_CHOICE_STATION_RULE, &SHARE_CHOICE_GLOBAL_RULE);
  for (const ServerConsoleOption &option : cfg->consoles) {
    ServerConsole c{};
    server_console_init(&c, &option, cfg);
    state->consoles.push_back(std::move(c));
  }
}

int server_find_console(const ServerState *state, int number) {
  for (size_t i = 0; i < state->consoles.size(); i++)
    if (state->consoles[i].number == number) return static_cast<int>(i);
  return -1;
}

bool server_real_station(const uint8_t sender[6], uint8_t pkttype) {
  if (!mac_names_one_station(sender)) return false;  // a group, never a sender
  return pkttype == PACKET_HOST || pkttype == PACKET_BROADCAST ||
         pkttype == PACKET_MULTICAST;
}

bool server_station_allowed(const ServerState *state, const uint8_t station[6]) {
  if (state->allowed.empty()) return true;
  for (const ServerMac &mac : state->allowed)
    if (memcmp(mac.bytes, station, 6) == 0) return true;
  return false;
}

bool server_owner_idle(const ServerState *state, const ServerConsole *c,
                       long long now_ms) {
  return state->idle_ms > 0 && now_ms - c->heard_ms >= state->idle_ms;
}

static ServerAction *add(ServerActions *out, const ServerReceived *rx,
                         ServerActionKind kind, int console) {
  ServerAction *a = &out->list[out->count++];
  memset(a, 0, sizeof *a);
  a->kind = kind;
  a->console = console;
  memcpy(a->station, rx->sender, 6);
  a->type = rx->body[0];
  a->at_ms = rx->now_ms;
  return a;
}

static void refuse(ServerActions *out, const ServerReceived *rx, int console,
                   ServerRefusal why) {
  add(out, rx, SERVER_ACT_REFUSE, console)->refusal = why;
}

static bool is_owner(const ServerConsole *c, const uint8_t station[6]) {
  return c->attached && memcmp(c->station, station, 6) == 0;
}

// A frame that opens with a FrameHeader is usable only when its length
// covers the header and no more than what arrived.
static bool header_ok(const uint8_t *body, size_t count) {
  if (count < FRAME_HEADER_SIZE) return false;
  uint16_t length = frame_header_length(body);
  return length >= FRAME_HEADER_SIZE && length <= count;
}

// A station's line at a console it does not own: the bytes read into it;
// a complete line that chooses what the station has the right to gives
// CHOOSE, anything else LINE. Returns the action.
static ServerAction *scan_line(const ServerState *state, const ServerReceived *rx, int index,
                               unsigned rights, ServerActions *out) {
  const ServerConsole *c = &state->consoles[static_cast<size_t>(index)];
  ShareLine line = share_line_get(&state->lines, rx->sender, c->number);
  const size_t payload = frame_header_length(rx->body) - FRAME_HEADER_SIZE;
  const char letter = share_scan_line(&line, rx->body + FRAME_HEADER_SIZE, payload);
  ServerAction *a = add(out, rx, SERVER_ACT_SHARE, index);
  a->line = line;
  if (letter != 0 && (rights & share_right_of_letter(letter)) != 0) {
    a->share = SERVER_SHARE_CHOOSE;
    a->letter = letter;
  } else {
    a->share = SERVER_SHARE_LINE;
  }
  return a;
}

static void add_share(ServerActions *out, const ServerReceived *rx, int index,
                      ServerShareOp op) {
  add(out, rx, SERVER_ACT_SHARE, index)->share = op;
}

// A frame from one of the console's watchers or joiners. Returns whether
// it was one.
static bool guest_frame(const ServerState *state, const ServerReceived *rx, int index,
                        ServerActions *out) {
  const ServerConsole *c = &state->consoles[static_cast<size_t>(index)];
  const int g = share_find_guest(&c->share, rx->sender);
  if (g < 0) return false;
  const ShareGuest &guest = c->share.guests[static_cast<size_t>(g)];
  const uint8_t type = rx->body[0];
  if (type == FRAME_HANGUP) {
    add_share(out, rx, index, SERVER_SHARE_LEAVE);
    return true;
  }
  add_share(out, rx, index, SERVER_SHARE_HEARD);
  if (type != FRAME_CONSOLE_INPUT) return true;  // its window size: the owner's rules
  if (guest.mode == SHARE_JOINED) {
    ServerAction *a = add(out, rx, SERVER_ACT_WRITE_INPUT, index);
    a->bytes = rx->body + FRAME_HEADER_SIZE;
    a->count = frame_header_length(rx->body) - FRAME_HEADER_SIZE;
    return true;
  }
  // A watcher may still choose to join or take over.
  const unsigned rights =
      share_rights_of(&c->share.settings, rx->sender) & ~static_cast<unsigned>(SHARE_RIGHT_WATCH);
  const ServerAction *a = scan_line(state, rx, index, rights, out);
  if (a->share != SERVER_SHARE_CHOOSE) refuse(out, rx, index, SERVER_REFUSED_WATCHING);
  return true;
}

// Input and window size: carried out for the owner, after making the sender
// the owner of a free console or one whose owner is idle. A station not on
// the allow-list is refused; a watcher or joiner is served as such; another
// station is refused unless its line chooses.
static bool take_ownership(const ServerState *state, const ServerReceived *rx,
                           int index, ServerActions *out) {
  if (!server_station_allowed(state, rx->sender)) {
    refuse(out, rx, index, SERVER_REFUSED_NOT_ALLOWED);
    return false;
  }
  const ServerConsole *c = &state->consoles[static_cast<size_t>(index)];
  if (is_owner(c, rx->sender)) return true;
  if (c->attached && guest_frame(state, rx, index, out)) return false;
  if (c->attached && !server_owner_idle(state, c, rx->now_ms)) {
    const unsigned rights = share_rights_of(&c->share.settings, rx->sender);
    if (rights != 0 && rx->body[0] == FRAME_CONSOLE_INPUT &&
        scan_line(state, rx, index, rights, out)->share == SERVER_SHARE_CHOOSE)
      return false;
    refuse(out, rx, index, SERVER_REFUSED_NOT_OWNER);
    return false;
  }
  if (c->attached && !c->keep) add(out, rx, SERVER_ACT_END_SESSION, index);
  add(out, rx, SERVER_ACT_ATTACH, index)->replaces_idle = c->attached;
  return true;
}

void server_dispatch(const ServerState *state, const ServerReceived *rx,
                     ServerActions *out) {
  out->count = 0;
  if (rx->protocol != CONSOLE_ETHERTYPE || rx->count < 2) return;
  if (!server_real_station(rx->sender, rx->pkttype)) return;
  if (state->have_own_mac && memcmp(rx->sender, state->own_mac, 6) == 0) return;
  const uint8_t *body = rx->body;
  const uint8_t type = body[0];

  if (type == FRAME_SCAN_REQUEST) {
    if (!header_ok(body, rx->count)) return;
    if (!server_station_allowed(state, rx->sender))
      refuse(out, rx, -1, SERVER_REFUSED_NOT_ALLOWED);
    else
      add(out, rx, SERVER_ACT_SCAN_REPLIES, -1);
    return;
  }

  int index = server_find_console(state, body[1]);
  if (index < 0 && state->directory >= 0 && body[1] == state->directory) {
    if (type == FRAME_CONSOLE_INPUT ? !header_ok(body, rx->count)
        : type == FRAME_WINDOW_SIZE ? rx->count < 4
                                    : type != FRAME_HANGUP)
      return;
    if (!server_station_allowed(state, rx->sender)) {
      if (type != FRAME_HANGUP) refuse(out, rx, -1, SERVER_REFUSED_NOT_ALLOWED);
      return;
    }
    ServerAction *a = add(out, rx, SERVER_ACT_DIRECTORY, -1);
    if (type == FRAME_CONSOLE_INPUT) {
      a->bytes = body + FRAME_HEADER_SIZE;
      a->count = frame_header_length(body) - FRAME_HEADER_SIZE;
    }
    return;
  }
  if (index < 0) return;
  const ServerConsole *c = &state->consoles[static_cast<size_t>(index)];

  switch (type) {
    case FRAME_CONSOLE_INPUT: {
      if (!header_ok(body, rx->count)) return;
      if (!take_ownership(state, rx, index, out)) return;
      size_t payload = frame_header_length(body) - FRAME_HEADER_SIZE;
      // An empty input frame from the owner still counts as heard.
      ServerAction *a = add(out, rx, SERVER_ACT_WRITE_INPUT, index);
      a->bytes = body + FRAME_HEADER_SIZE;
      a->count = payload;
      return;
    }
    case FRAME_WINDOW_SIZE: {
      if (rx->count < 4) return;
      if (!take_ownership(state, rx, index, out)) return;
      ServerAction *a = add(out, rx, SERVER_ACT_SET_SIZE, index);
      a->rows = body[2];
      a->cols = body[3];
      return;
    }
    case FRAME_HANGUP:
      // Only the owner, or a watcher or joiner, can hang up; anything else
      // is not worth a word.
      if (c->attached && server_station_allowed(state, rx->sender) &&
          guest_frame(state, rx, index, out))
        return;
      if (!is_owner(c, rx->sender)) return;
      add(out, rx, SERVER_ACT_DETACH, index);
      if (!c->keep) add(out, rx, SERVER_ACT_END_SESSION, index);
      return;
    default:
      return;
  }
}

void server_apply_attachment(ServerState *state, const ServerAction *action) {
  if (action->console < 0) return;
  ServerConsole *c = &state->consoles[static_cast<size_t>(action->console)];
  switch (action->kind) {
    case SERVER_ACT_ATTACH:
      c->attached = 1;
      memcpy(c->station, action->station, 6);
      c->attached_ms = action->at_ms;
      c->heard_ms = action->at_ms;
      c->stats.attached_ms = action->at_ms;
      c->stats.attaches++;
      break;
    case SERVER_ACT_DETACH:
      c->attached = 0;
      memset(c->station, 0, 6);
      break;
    case SERVER_ACT_WRITE_INPUT:
    case SERVER_ACT_SET_SIZE:
      if (is_owner(c, action->station)) c->heard_ms = action->at_ms;
      break;
    default:
      break;
  }
}
