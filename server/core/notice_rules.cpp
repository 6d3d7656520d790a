/*
 * Decides whether an event earns a notice, whether the limits let it go, and how it reads.
 * notice_for_frame and notice_for_device fill a Notice from the server's state without changing
 * that state; notice_allow then charges it to the limiter in ServerNotices, and notice_text words
 * it. A Notice holds an index into the consoles, not a copy, so it has to be worded while that
 * list still matches it.
 */
#include "server/core/notice_rules.h"

#include "server/core/notice_line.h"

#include "server/core/share_rules.h"

#include "wire/frame.h"
#include "wire/mac.h"

#include <linux/if_packet.h>

#include <cstdio>
#include <cstring>

void notice_init(ServerNotices *n, int quiet) {
  n->quiet = quiet;
  scan_limiter_init(&n->limit, &NOTICE_STATION_RULE, &NOTICE_GLOBAL_RULE);
  n->sent_unlogged = 0;
  n->held_unlogged = 0;
}

static void none(Notice *out) {
  memset(out, 0, sizeof *out);
  out->kind = NOTICE_NONE;
  // Index 0 is a real console, so zeroed memory alone would point at one.
  out->console = -1;
}

static void make(Notice *out, NoticeKind kind, int console, int number,
                 const uint8_t station[6]) {
  out->kind = kind;
  out->console = console;
  out->number = number;
  memcpy(out->station, station, 6);
}

// Never to a group address or to the server's own: whatever decided the
// notice, it cannot be turned against another host or ourselves.
static bool may_go_to(const ServerState *state, const uint8_t station[6]) {
  if (!mac_names_one_station(station)) return false;
  // Until the server's own address is known, only the group address test applies.
  return !(state->have_own_mac && memcmp(station, state->own_mac, 6) == 0);
}

static bool device_absent(const ServerConsole *c) {
  return console_is_serial(c) && c->fd < 0;
}

// Keys for a console not offered, from a real station allowed here, to
// this server's own address.
static bool asks_missing_console(const ServerState *state, const ServerReceived *rx) {
  if (rx->pkttype != PACKET_HOST) return false;
  if (!server_real_station(rx->sender, rx->pkttype)) return false;
  if (!server_station_allowed(state, rx->sender)) return false;
  // Reading the header relies on the caller's check that rx->count covers it. The length the frame
  // claims must also cover the header and not exceed the bytes received, so a cut frame earns
  // nothing.
  const uint16_t length = frame_header_length(rx->body);
  if (length < FRAME_HEADER_SIZE || length > rx->count) return false;
  return server_find_console(state, rx->body[1]) < 0;
}

void notice_for_frame(const ServerState *state, const ServerReceived *rx,
                      const ServerActions *actions, Notice *out) {
  // Cleared first, so that every early return leaves NOTICE_NONE behind.
  none(out);
  if (rx->protocol != CONSOLE_ETHERTYPE || rx->count < FRAME_HEADER_SIZE) return;
  if (!may_go_to(state, rx->sender)) return;
  // The first action that earns a notice ends the search: one frame earns one notice at most,
  // whatever else it caused.
  for (int k = 0; k < actions->count; k++) {
    const ServerAction *a = &actions->list[k];
    // A negative index names no console and must not reach the lookup below.
    if (a->console < 0) continue;
    const ServerConsole *c = &state->consoles[static_cast<size_t>(a->console)];
    // A window size earns it too: a station that only looks learns at once
    // who is there and what it may do.
    if (a->kind == SERVER_ACT_REFUSE && a->refusal == SERVER_REFUSED_NOT_OWNER &&
        (a->type == FRAME_CONSOLE_INPUT || a->type == FRAME_WINDOW_SIZE)) {
      make(out, NOTICE_IN_USE, a->console, c->number, a->station);
      return;
    }
    if (a->kind == SERVER_ACT_REFUSE && a->refusal == SERVER_REFUSED_WATCHING) {
      make(out, NOTICE_WATCHING_KEYS, a->console, c->number, a->station);
      return;
    }
    if (a->kind == SERVER_ACT_ATTACH && device_absent(c)) {
      make(out, NOTICE_DEVICE_ABSENT, a->console, c->number, a->station);
      return;
    }
  }
  // Only a frame that led to no action at all can be about a missing console; there is no index
  // then, so the number comes from the frame itself.
  if (actions->count == 0 && rx->body[0] == FRAME_CONSOLE_INPUT &&
      asks_missing_console(state, rx))
    make(out, NOTICE_NO_CONSOLE, -1, rx->body[1], rx->sender);
}

void notice_for_device(const ServerState *state, int console, NoticeKind kind, Notice *out) {
  none(out);
  const ServerConsole *c = &state->consoles[static_cast<size_t>(console)];
  if (!c->attached || !console_is_serial(c) || !may_go_to(state, c->station)) return;
  make(out, kind, console, c->number, c->station);
}

bool notice_allow(ServerNotices *n, const Notice *notice, long long now_ms) {
  // Tested before the limiter, so a notice that would not be sent anyway uses up no tokens.
  if (notice->kind == NOTICE_NONE || n->quiet) return false;
  // Each console and kind counts apart: a device back right after it was
  // said absent is told, and so is a second console.
  const int key = notice->number * 8 + static_cast<int>(notice->kind);
  return station_limiter_allow(&n->limit, notice->station, key, NOTICE_STATION_COST, 1,
                               now_ms);
}

// "0-3, 7, 9": the numbers offered, runs of three or more as ranges.
static std::string offered(const ServerState *state) {
  // The table sorts the numbers and drops duplicates; the mask keeps each index within it.
  bool has[256] = {};
  for (const ServerConsole &c : state->consoles) has[c.number & 0xff] = true;
  for (int number : state->elsewhere) has[number & 0xff] = true;
  std::string text;
  for (int i = 0; i < 256; i++) {
    if (!has[i]) continue;
    int last = i;
    while (last + 1 < 256 && has[last + 1]) last++;
    if (!text.empty()) text += ", ";
    text += std::to_string(i);
    // With 0 to 3, 5 and 6 offered, the first run ends at 3 and gives "0-3"; the second has only
    // two numbers and gives "5, 6".
    if (last >= i + 2)
      text += "-" + std::to_string(last);
    else if (last == i + 1)
      text += ", " + std::to_string(last);
    // Goes on behind the run; the loop's own step moves past its last number.
    i = last;
  }
  return text;
}

static std::string in_use(const ServerState *state, const ServerConsole *c,
                          const uint8_t station[6], long long now_ms, const struct tm *since) {
  char owner[18];
  mac_format(c->station, owner);
  // A time of day alone is ambiguous once the owner has been there a day.
  const long long age_s = (now_ms - c->attached_ms) / 1000;
  char when[32];
  // When strftime returns 0 the buffer's contents are undefined, hence the "?".
  if (strftime(when, sizeof when, age_s >= 20 * 3600 ? "%Y-%m-%d %H:%M:%S" : "%H:%M:%S",
               since) == 0)
    snprintf(when, sizeof when, "?");
  // A heard_ms at or after now_ms counts as 0, never as negative; 3500 ms of silence shows as 3 s.
  const long long idle_s = now_ms > c->heard_ms ? (now_ms - c->heard_ms) / 1000 : 0;
  std::string text = c->label + " is in use by " + owner + " since " + when +
                     " (idle " + std::to_string(idle_s) + " s); ";
  // A station with a right is told what it may do, and only that.
  const std::string offer = share_offer_text(share_rights_of(&c->share.settings, station));
  if (!offer.empty()) return text + offer;
  text += "it frees when they leave";
  if (state->idle_ms > 0) text += " or after " + std::to_string(state->idle_ms / 1000) + " s idle";
  return text;
}

static std::string device_absent_text(const ServerConsole *c) {
  const std::string &fault = c->serial.fault.text;
  // The fault is matched by its text: rewording "missing" where it is set would move that case to
  // the other sentence.
  if (fault.empty() || fault == "missing") return c->serial.device + " is absent; waiting for it";
  return c->serial.device + " cannot be used now (" + fault + "); trying every second";
}

std::string notice_text(const ServerState *state, const Notice *notice, long long now_ms,
                        const struct tm *owner_since) {
  // Null when the notice has no console; only the NOTICE_NO_CONSOLE and NOTICE_NONE cases can do
  // without it.
  const ServerConsole *c =
      notice->console >= 0 ? &state->consoles[static_cast<size_t>(notice->console)] : nullptr;
  std::string words;
  switch (notice->kind) {
    case NOTICE_IN_USE:
      words = in_use(state, c, notice->station, now_ms, owner_since);
      break;
    case NOTICE_WATCHING_KEYS: {
      char owner[18];
      mac_format(c->station, owner);
      words = "watching " + c->label + ", owned by " + owner +
              "; your keys are not sent";
      // The station is watching already, so only joining and taking are worth offering.
      const unsigned rights = share_rights_of(&c->share.settings, notice->station) &
                              (SHARE_RIGHT_JOIN | SHARE_RIGHT_TAKE);
      if (rights != 0) words += "; " + share_offer_text(rights);
      break;
    }
    case NOTICE_NO_CONSOLE:
      words = "no console " + std::to_string(notice->number) + " here; this server offers " +
              offered(state);
      break;
    case NOTICE_DEVICE_ABSENT:
      words = c->label + ": " + device_absent_text(c);
      break;
    case NOTICE_DEVICE_BACK:
      words = c->label + ": " + c->serial.device + " is back";
      break;
    case NOTICE_NONE:
      // Returns before the wrapping below, which would turn no words into an empty bracketed line.
      return "";
  }
  return notice_line(words);
}

const char *notice_kind_name(NoticeKind kind) {
  switch (kind) {
    case NOTICE_IN_USE:
      return "in use";
    case NOTICE_WATCHING_KEYS:
      return "watching";
    case NOTICE_NO_CONSOLE:
      return "not offered";
    case NOTICE_DEVICE_ABSENT:
      return "device absent";
    case NOTICE_DEVICE_BACK:
      return "device back";
    case NOTICE_NONE:
      break;
  }
  return "none";
}

// Needs only the label, so it can be called once the console has left the state.
std::string notice_reload_text(const std::string &label, bool changed) {
  return notice_line(label +
                     (changed ? " was changed here: it starts anew" : " is no longer offered here"));
}
