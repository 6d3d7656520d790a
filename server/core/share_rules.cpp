#include "server/core/share_rules.h"

#include "server/core/notice_line.h"

#include "wire/frame.h"
#include "wire/mac.h"

#include <cstring>

static ServerConsole *console_at(ServerState *state, int console) {
  return &state->consoles[static_cast<size_t>(console)];
}

static void tell(ShareTold *told, ShareTellKind kind, int console, const uint8_t to[6],
                 const uint8_t about[6], unsigned long long count = 0) {
  ShareTell t{};
  t.kind = kind;
  t.console = console;
  memcpy(t.to, to, 6);
  memcpy(t.about, about, 6);
  t.count = count;
  told->tells.push_back(t);
}

// `kind` about `about` to the owner and every guest but `about` itself.
static void tell_everyone(ShareTold *told, const ServerConsole *c, int console,
                          ShareTellKind kind, const uint8_t about[6]) {
  if (c->attached && memcmp(c->station, about, 6) != 0)
    tell(told, kind, console, c->station, about);
  for (const ShareGuest &g : c->share.guests)
    if (memcmp(g.station, about, 6) != 0) tell(told, kind, console, g.station, about);
}

static void event(ShareTold *told, ShareEvent e, const uint8_t station[6]) {
  told->event = e;
  memcpy(told->station, station, 6);
}

static void start(ShareTold *told) {
  told->tells.clear();
  told->event = SHARE_EVENT_NONE;
  memset(told->station, 0, 6);
  memset(told->previous, 0, 6);
  told->changed = 0;
}

static Deadline expiry(const ServerState *state, long long heard_ms) {
  return state->idle_ms > 0 ? deadline_after(heard_ms, state->idle_ms) : DEADLINE_NONE;
}

static void add_guest(ServerState *state, int console, const ServerAction *a, ShareMode mode,
                      ShareTold *told) {
  ServerConsole *c = console_at(state, console);
  ShareGuest g{};
  memcpy(g.station, a->station, 6);
  g.mode = mode;
  g.since_ms = a->at_ms;
  g.heard_ms = a->at_ms;
  g.expires_ms = expiry(state, a->at_ms);
  g.hold_until = DEADLINE_NONE;
  g.bytes.assign(SHARE_GUEST_RING, 0);
  ring_init(&g.ring, g.bytes.data(), g.bytes.size());
  // Its own notice first, then everyone else's.
  tell(told, mode == SHARE_WATCHING ? SHARE_TELL_WATCHING : SHARE_TELL_JOINED, console,
       a->station, c->station);
  tell_everyone(told, c, console, mode == SHARE_WATCHING ? SHARE_TELL_IS_WATCHING
                                                        : SHARE_TELL_HAS_JOINED,
                a->station);
  c->share.guests.push_back(std::move(g));
  event(told, mode == SHARE_WATCHING ? SHARE_EVENT_WATCH : SHARE_EVENT_JOIN, a->station);
  told->changed = 1;
}

// The owner goes, the taker comes; the session and everything the console
// holds stay as they are.
static void take_over(ServerState *state, int console, const ServerAction *a, ShareTold *told) {
  ServerConsole *c = console_at(state, console);
  const int g = share_find_guest(&c->share, a->station);
  if (g >= 0) c->share.guests.erase(c->share.guests.begin() + g);
  uint8_t old[6];
  memcpy(old, c->station, 6);
  memcpy(c->station, a->station, 6);
  c->attached_ms = a->at_ms;
  c->heard_ms = a->at_ms;
  c->stats.attached_ms = a->at_ms;
  c->stats.attaches++;
  tell(told, SHARE_TELL_TAKEN, console, old, a->station);
  tell(told, SHARE_TELL_TOOK, console, a->station, old);
  for (const ShareGuest &guest : c->share.guests)
    tell(told, SHARE_TELL_TOOK_OVER, console, guest.station, a->station);
  event(told, SHARE_EVENT_TAKE, a->station);
  memcpy(told->previous, old, 6);
  told->changed = 1;
}

static void choose(ServerState *state, int console, const ServerAction *a, ShareTold *told) {
  ServerConsole *c = console_at(state, console);
  if (!station_limiter_allow(&state->choices, a->station, c->number, 1, 1, a->at_ms)) {
    tell(told, SHARE_TELL_TOO_OFTEN, console, a->station, c->station);
    event(told, SHARE_EVENT_TOO_OFTEN, a->station);
    return;
  }
  if (a->letter == 't') {
    take_over(state, console, a, told);
    return;
  }
  const int g = share_find_guest(&c->share, a->station);
  if (g >= 0) {  // a watcher that joins now
    ShareGuest &guest = c->share.guests[static_cast<size_t>(g)];
    if (a->letter != 'j' || guest.mode == SHARE_JOINED) return;
    guest.mode = SHARE_JOINED;
    tell(told, SHARE_TELL_JOINED, console, a->station, c->station);
    tell_everyone(told, c, console, SHARE_TELL_HAS_JOINED, a->station);
    event(told, SHARE_EVENT_JOIN, a->station);
    told->changed = 1;
    return;
  }
  if (c->share.guests.size() >= static_cast<size_t>(share_guest_limit(&c->share.settings))) {
    tell(told, SHARE_TELL_FULL, console, a->station, c->station);
    event(told, SHARE_EVENT_FULL, a->station);
    return;
  }
  add_guest(state, console, a, a->letter == 'j' ? SHARE_JOINED : SHARE_WATCHING, told);
}

// The guest at index g goes: everyone else is told `kind` about it.
static void remove_guest(ServerConsole *c, int console, size_t g, ShareTold *told) {
  uint8_t station[6];
  memcpy(station, c->share.guests[g].station, 6);
  const ShareMode mode = c->share.guests[g].mode;
  c->share.guests.erase(c->share.guests.begin() + static_cast<long>(g));
  tell_everyone(told, c, console, mode == SHARE_JOINED ? SHARE_TELL_LEFT : SHARE_TELL_STOPPED,
                station);
  told->changed = 1;
}

void share_apply(ServerState *state, const ServerAction *a, ShareTold *told) {
  start(told);
  if (a->kind != SERVER_ACT_SHARE || a->console < 0) return;
  ServerConsole *c = console_at(state, a->console);
  switch (a->share) {
    case SERVER_SHARE_LINE:
      share_line_put(&state->lines, a->station, c->number, &a->line, a->at_ms);
      return;
    case SERVER_SHARE_CHOOSE:
      share_line_put(&state->lines, a->station, c->number, &a->line, a->at_ms);
      if (c->attached) choose(state, a->console, a, told);
      return;
    case SERVER_SHARE_HEARD: {
      const int g = share_find_guest(&c->share, a->station);
      if (g < 0) return;
      ShareGuest &guest = c->share.guests[static_cast<size_t>(g)];
      guest.heard_ms = a->at_ms;
      guest.expires_ms = expiry(state, a->at_ms);
      return;
    }
    case SERVER_SHARE_LEAVE: {
      const int g = share_find_guest(&c->share, a->station);
      if (g < 0) return;
      const ShareLine empty{};
      share_line_put(&state->lines, a->station, c->number, &empty, a->at_ms);
      const bool joined = c->share.guests[static_cast<size_t>(g)].mode == SHARE_JOINED;
      remove_guest(c, a->console, static_cast<size_t>(g), told);
      event(told, joined ? SHARE_EVENT_LEAVE : SHARE_EVENT_STOP, a->station);
      return;
    }
  }
}

void share_session_ended(ServerState *state, int console, ShareTold *told) {
  start(told);
  ServerConsole *c = console_at(state, console);
  for (const ShareGuest &g : c->share.guests)
    tell(told, SHARE_TELL_ENDED, console, g.station, g.station);
  told->changed = !c->share.guests.empty();
  c->share.guests.clear();
  share_lines_forget_console(&state->lines, c->number);
}

void share_expire(ServerState *state, int console, long long now_ms, ShareTold *told) {
  start(told);
  ServerConsole *c = console_at(state, console);
  for (size_t g = c->share.guests.size(); g-- > 0;) {
    const ShareGuest &guest = c->share.guests[g];
    if (!deadline_passed(guest.expires_ms, now_ms)) continue;
    tell(told, SHARE_TELL_SILENT, console, guest.station, guest.station, static_cast<unsigned long long>(
                                                              (now_ms - guest.heard_ms) / 1000));
    event(told, SHARE_EVENT_SILENT, guest.station);
    remove_guest(c, console, g, told);
  }
}

void share_settings_changed(ServerState *state, int console, const ShareSettings &settings,
                            ShareTold *told) {
  start(told);
  ServerConsole *c = console_at(state, console);
  c->share.settings = settings;
  for (size_t g = c->share.guests.size(); g-- > 0;) {
    const ShareGuest &guest = c->share.guests[g];
    const unsigned need = guest.mode == SHARE_JOINED ? SHARE_RIGHT_JOIN : SHARE_RIGHT_WATCH;
    if ((share_rights_of(&settings, guest.station) & need) != 0 &&
        server_station_allowed(state, guest.station))
      continue;
    tell(told, SHARE_TELL_NO_RIGHT, console, guest.station, guest.station);
    event(told, guest.mode == SHARE_JOINED ? SHARE_EVENT_LEAVE : SHARE_EVENT_STOP, guest.station);
    remove_guest(c, console, g, told);
  }
}

void share_tell_skipped(ServerState *state, int console, size_t guest, ShareTold *told) {
  start(told);
  ShareGuest &g = console_at(state, console)->share.guests[guest];
  if (g.skipped == 0) return;
  tell(told, SHARE_TELL_SKIPPED, console, g.station, g.station, g.skipped);
  g.skipped = 0;
}

static std::string mac_text(const uint8_t mac[6]) {
  char text[18];
  mac_format(mac, text);
  return text;
}

// "; also here: 02:..:0c watching, 02:..:0d joined": the guests besides `to`.
static std::string others_text(const ServerConsole *c, const uint8_t to[6]) {
  std::string text;
  for (const ShareGuest &g : c->share.guests) {
    if (memcmp(g.station, to, 6) == 0) continue;
    text += (text.empty() ? "; also here: " : ", ") + mac_text(g.station) +
            (g.mode == SHARE_JOINED ? " joined" : " watching");
  }
  return text;
}

std::string share_offer_text(unsigned rights) {
  const struct {
    unsigned right;
    const char *first, *later;
  } offers[] = {{SHARE_RIGHT_WATCH, "type w and Enter to watch", "w to watch"},
                {SHARE_RIGHT_JOIN, "type j and Enter to join", "j to join"},
                {SHARE_RIGHT_TAKE, "type t and Enter to take over", "t to take over"}};
  std::string text;
  for (const auto &o : offers) {
    if ((rights & o.right) == 0) continue;
    text += text.empty() ? o.first : std::string(", ") + o.later;
  }
  return text;
}

static std::string words_of(const ServerState *state, const ShareTell *t) {
  const ServerConsole *c = &state->consoles[static_cast<size_t>(t->console)];
  const std::string &name = c->label;
  const std::string about = mac_text(t->about);
  switch (t->kind) {
    case SHARE_TELL_WATCHING:
      return "watching " + name + ", owned by " + mac_text(c->station) +
             "; your keys are not sent" + others_text(c, t->to);
    case SHARE_TELL_JOINED:
      return "joined " + name + ", owned by " + mac_text(c->station) +
             "; your keys are sent too" + others_text(c, t->to);
    case SHARE_TELL_TOOK:
      return "you took over " + name + " from " + about + "; the session goes on" +
             others_text(c, t->to);
    case SHARE_TELL_TAKEN:
      return name + " taken over by " + about;
    case SHARE_TELL_IS_WATCHING:
      return about + " is watching " + name;
    case SHARE_TELL_HAS_JOINED:
      return about + " joined " + name;
    case SHARE_TELL_STOPPED:
      return about + " stopped watching " + name;
    case SHARE_TELL_LEFT:
      return about + " left " + name;
    case SHARE_TELL_TOOK_OVER:
      return about + " took over " + name;
    case SHARE_TELL_ENDED:
      return name + ": the session ended";
    case SHARE_TELL_SILENT:
      return name + ": nothing heard from you for " + std::to_string(t->count) +
             " s: no longer watching; type w and Enter to watch again";
    case SHARE_TELL_FULL:
      return name + " is full: " + std::to_string(share_guest_limit(&c->share.settings)) +
             " already watch or join it";
    case SHARE_TELL_TOO_OFTEN:
      return name + ": too many choices from you; try again in a few seconds";
    case SHARE_TELL_NO_RIGHT:
      return name + ": the server's settings no longer let you watch or join it";
    case SHARE_TELL_SKIPPED:
      return name + ": " + std::to_string(t->count) +
             " bytes of output skipped: it came faster than it could be sent to you";
  }
  return "";
}

std::string share_tell_text(const ServerState *state, const ShareTell *t) {
  return notice_line(words_of(state, t));
}

std::string share_guests_text(const ServerConsole *c) {
  std::string watched, joined;
  for (const ShareGuest &g : c->share.guests) {
    std::string &list = g.mode == SHARE_JOINED ? joined : watched;
    list += (list.empty() ? "" : ", ") + mac_text(g.station);
  }
  std::string text;
  if (!watched.empty()) text = "watched by " + watched;
  if (!joined.empty()) text += (text.empty() ? "" : "; ") + std::string("joined by ") + joined;
  return text;
}
