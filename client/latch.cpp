#include "client/latch.h"

#include "client/notice.h"

#include "wire/mac.h"

#include <sys/socket.h>

#include <cstring>

bool latch_applies(const ClientConfig *cfg) {
  if (cfg->scan_mode) return false;
  return !cfg->have_dest_mac || !mac_names_one_station(cfg->dest_mac);
}

void latch_asked(LatchState *s) { s->asked = true; }

void latch_choose(LatchState *s, const uint8_t station[6]) {
  memcpy(s->station, station, 6);
  s->latched = 1;
  s->asked = true;
}

LatchVerdict latch_decide(LatchState *s, const uint8_t sender[6], const uint8_t *payload, size_t n,
                          int64_t now_ms) {
  // A group address names no station to talk to: forged, never ours.
  if (!mac_names_one_station(sender)) return LATCH_DROP;
  if (!s->asked) return LATCH_DROP;
  const bool ours = s->latched && memcmp(s->station, sender, 6) == 0;
  if (ours) return LATCH_SHOW;
  if (notice_only(payload, n)) return LATCH_NOTICE;
  if (!s->latched) {
    memcpy(s->station, sender, 6);
    s->latched = 1;
    return LATCH_TAKE;
  }
  for (int i = 0; i < s->other_count; i++) {
    if (memcmp(s->others[i], sender, 6) != 0) continue;
    if (now_ms - s->hung_up_at[i] < LATCH_HANG_UP_EVERY_MS) return LATCH_DROP;
    s->hung_up_at[i] = now_ms;
    return LATCH_HANG_UP;
  }
  if (s->other_count == LATCH_REMEMBERED) {
    s->overflowed = true;
    if (s->tell_at == DEADLINE_NONE && !s->overflow_told) s->tell_at = deadline_after(now_ms, LATCH_GATHER_MS);
    return LATCH_DROP;
  }
  s->hung_up_at[s->other_count] = now_ms;
  memcpy(s->others[s->other_count++], sender, 6);
  if (s->tell_at == DEADLINE_NONE) s->tell_at = deadline_after(now_ms, LATCH_GATHER_MS);
  return LATCH_HANG_UP;
}

int latch_drop_unasked(int fd) {
  uint8_t scrap[16];
  int dropped = 0;
  // A datagram is dropped whole however little of it is read. Bounded: a
  // flood must not hold the start up.
  while (dropped < LATCH_DROP_UNASKED_MAX && recv(fd, scrap, sizeof scrap, MSG_DONTWAIT | MSG_TRUNC) >= 0)
    dropped++;
  return dropped;
}

static std::string mac_text(const uint8_t mac[6]) {
  char text[18];
  mac_format(mac, text);
  return text;
}

// "A", "A and B", "A, B and C", "A, B, C, D and 3 more".
static std::string station_list(const LatchState *s, int from, int to) {
  const int named = to - from > LATCH_NAMED_MAX ? LATCH_NAMED_MAX : to - from;
  const int more = to - from - named;
  std::string list;
  for (int i = 0; i < named; i++) {
    const bool last = i == named - 1 && more == 0;
    if (i > 0) list += last ? " and " : ", ";
    list += mac_text(s->others[from + i]);
  }
  if (more > 0) list += " and " + std::to_string(more) + " more";
  return list;
}

bool latch_take_line(LatchState *s, int console, int64_t now_ms, std::string *line) {
  if (!deadline_passed(s->tell_at, now_ms)) return false;
  s->tell_at = DEADLINE_NONE;
  // Entries from told_count up to other_count are still untold: with 2 and 5, the line names
  // others[2] to others[4].
  const int from = s->told_count, to = s->other_count;
  const bool overflow = s->overflowed && !s->overflow_told;
  if (from == to && !overflow) return false;
  const std::string cons = "brantel: console " + std::to_string(console);
  const std::string ours = mac_text(s->station);
  std::string tail = overflow ? "; output from further stations dropped" : "";
  // The first line counts our own station too: two others make "3 stations".
  if (from == 0) {
    *line = cons + " answered from " + std::to_string(to + 1) + " stations" + (overflow ? " or more" : "") +
            "; connected to " + ours + ", hung up on " + station_list(s, from, to) + tail +
            " (give DESTMAC to choose)\n";
  } else if (from < to) {
    *line = cons + " also answered from " + station_list(s, from, to) +
            (to - from == 1 ? "; hung up on it" : "; hung up on them") + tail + " (connected to " +
            ours + ")\n";
  } else {
    *line = cons + ": output from further stations dropped (connected to " + ours + ")\n";
  }
  s->told_count = to;
  if (overflow) s->overflow_told = true;
  return true;
}

Deadline latch_tell_deadline(const LatchState *s) { return s->tell_at; }

void latch_publish(LatchState *s) { s->published = s->latched; }

const uint8_t *latch_station(const LatchState *s) {
  if (g_config.have_dest_mac && mac_names_one_station(g_config.dest_mac)) return g_config.dest_mac;
  return s->published ? s->station : nullptr;
}
