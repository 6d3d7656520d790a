#include "server/core/share.h"

#include "server/core/quoted.h"

#include "wire/mac.h"

#include <cstring>

static int refuse(std::string *err, const std::string &why) {
  *err = why;
  return -1;
}

// "any", or addresses joined by '+', each naming one station.
static int parse_who(const std::string &key, const std::string &value, ShareWho *who,
                     std::string *err) {
  if (who->given) return refuse(err, key + "= is given twice");
  ShareWho got;
  got.given = true;
  if (value == "any") {
    got.any = true;
    *who = got;
    return 0;
  }
  size_t at = 0;
  for (;;) {
    const size_t plus = value.find('+', at);
    const std::string one = value.substr(at, plus == std::string::npos ? std::string::npos
                                                                        : plus - at);
    std::array<uint8_t, 6> mac{};
    if (mac_parse(one.c_str(), mac.data()) != 0)
      return refuse(err, "bad " + key + "= " + server_quoted(value) + ": expected any, or station addresses joined by + like "
                             "02:00:00:00:00:0a+02:00:00:00:00:0b");
    if (!mac_names_one_station(mac.data()))
      return refuse(err, "bad " + key + "= " + server_quoted(value) + ": " + one +
                             " is a group address: no station sends from one");
    got.stations.push_back(mac);
    if (plus == std::string::npos) break;
    at = plus + 1;
  }
  *who = got;
  return 0;
}

int share_parse_setting(const std::string &word, ShareSettings *s, std::string *err) {
  const size_t eq = word.find('=');
  if (eq == std::string::npos) return 0;
  const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
  if (key == "watch") return parse_who(key, value, &s->watch, err) == 0 ? 1 : -1;
  if (key == "join") return parse_who(key, value, &s->join, err) == 0 ? 1 : -1;
  if (key == "take") return parse_who(key, value, &s->take, err) == 0 ? 1 : -1;
  if (key != "guests") return 0;
  if (s->guests != 0) return refuse(err, "guests= is given twice");
  int n = 0;
  size_t i = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9' && n <= SHARE_GUESTS_MAX; i++)
    n = n * 10 + (value[i] - '0');
  if (value.empty() || i != value.size() || n < 1 || n > SHARE_GUESTS_MAX)
    return refuse(err, "bad guests= " + server_quoted(value) + ": expected watchers and joiners from 1 to " +
                           std::to_string(SHARE_GUESTS_MAX));
  s->guests = n;
  return 1;
}

ShareSettings share_settings_over(const ShareSettings &console, const ShareSettings &defaults) {
  ShareSettings s = console;
  if (!s.watch.given) s.watch = defaults.watch;
  if (!s.join.given) s.join = defaults.join;
  if (!s.take.given) s.take = defaults.take;
  if (s.guests == 0) s.guests = defaults.guests;
  return s;
}

static bool names(const ShareWho *who, const uint8_t station[6]) {
  if (who->any) return true;
  for (const std::array<uint8_t, 6> &mac : who->stations)
    if (memcmp(mac.data(), station, 6) == 0) return true;
  return false;
}

unsigned share_rights_of(const ShareSettings *s, const uint8_t station[6]) {
  unsigned rights = 0;
  if (names(&s->watch, station)) rights |= SHARE_RIGHT_WATCH;
  if (names(&s->join, station)) rights |= SHARE_RIGHT_JOIN;
  if (names(&s->take, station)) rights |= SHARE_RIGHT_TAKE;
  return rights;
}

int share_guest_limit(const ShareSettings *s) {
  return s->guests > 0 ? s->guests : SHARE_GUESTS_DEFAULT;
}

static std::string who_text(const ShareWho *who) {
  if (who->any) return "any";
  std::string text;
  for (const std::array<uint8_t, 6> &mac : who->stations) {
    char one[18];
    mac_format(mac.data(), one);
    if (!text.empty()) text += "+";
    text += one;
  }
  return text;
}

std::string share_settings_text(const ShareSettings *s) {
  std::string text;
  const struct {
    const char *key;
    const ShareWho *who;
  } rights[] = {{"watch", &s->watch}, {"join", &s->join}, {"take", &s->take}};
  for (const auto &r : rights) {
    if (!r.who->any && r.who->stations.empty()) continue;
    if (!text.empty()) text += ",";
    text += std::string(r.key) + "=" + who_text(r.who);
  }
  if (s->guests > 0 && !text.empty()) text += ",guests=" + std::to_string(s->guests);
  return text;
}

char share_scan_line(ShareLine *line, const uint8_t *bytes, size_t n) {
  for (size_t i = 0; i < n; i++) {
    const uint8_t b = bytes[i];
    if (b == '\n' && line->after_cr) {  // CR LF ends one line, not two
      line->after_cr = 0;
      continue;
    }
    line->after_cr = 0;
    if (b == '\r') {
      const bool one = line->len == 1;
      const char letter = static_cast<char>(line->first);
      *line = ShareLine{};
      line->after_cr = 1;
      if (one && share_right_of_letter(letter) != 0) return letter;
      continue;
    }
    if (line->len == 0) line->first = b;
    if (line->len < 2) line->len++;
  }
  return 0;
}

unsigned share_right_of_letter(char letter) {
  switch (letter) {
    case 'w':
      return SHARE_RIGHT_WATCH;
    case 'j':
      return SHARE_RIGHT_JOIN;
    case 't':
      return SHARE_RIGHT_TAKE;
    default:
      return 0;
  }
}

static bool same_entry(const ShareLineEntry &e, const uint8_t station[6], int console) {
  return e.console == console && memcmp(e.station, station, 6) == 0;
}

ShareLine share_line_get(const ShareLines *lines, const uint8_t station[6], int console) {
  for (const ShareLineEntry &e : lines->entries)
    if (same_entry(e, station, console)) return e.line;
  return ShareLine{};
}

void share_line_put(ShareLines *lines, const uint8_t station[6], int console,
                    const ShareLine *line, long long now_ms) {
  std::vector<ShareLineEntry> &all = lines->entries;
  for (size_t i = 0; i < all.size(); i++) {
    if (!same_entry(all[i], station, console)) continue;
    if (line->len == 0 && !line->after_cr) {
      all.erase(all.begin() + static_cast<long>(i));
    } else {
      all[i].line = *line;
      all[i].at_ms = now_ms;
    }
    return;
  }
  if (line->len == 0 && !line->after_cr) return;
  if (all.size() >= SHARE_LINES_MAX) {
    size_t oldest = 0;
    for (size_t i = 1; i < all.size(); i++)
      if (all[i].at_ms < all[oldest].at_ms) oldest = i;
    all.erase(all.begin() + static_cast<long>(oldest));
  }
  ShareLineEntry e{};
  memcpy(e.station, station, 6);
  e.console = console;
  e.line = *line;
  e.at_ms = now_ms;
  all.push_back(e);
}

void share_lines_forget_console(ShareLines *lines, int console) {
  std::vector<ShareLineEntry> &all = lines->entries;
  for (size_t i = all.size(); i-- > 0;)
    if (all[i].console == console) all.erase(all.begin() + static_cast<long>(i));
}

Ring *share_guest_ring(ShareGuest *g) {
  g->ring.bytes = g->bytes.data();
  g->ring.size = g->bytes.size();
  return &g->ring;
}

int share_find_guest(const ShareConsole *s, const uint8_t station[6]) {
  for (size_t i = 0; i < s->guests.size(); i++)
    if (memcmp(s->guests[i].station, station, 6) == 0) return static_cast<int>(i);
  return -1;
}

void share_fan_out(ShareConsole *s, const uint8_t *bytes, size_t n, long long now_ms) {
  for (ShareGuest &g : s->guests) {
    Ring *r = share_guest_ring(&g);
    if (r->used == 0) g.hold_until = deadline_after(now_ms, SHARE_GUEST_HOLD_MS);
    const size_t room = r->size - r->used;
    if (n > room) g.skipped += n - room;
    ring_push_latest(r, bytes, n);
  }
}

Deadline share_next_expiry(const ShareConsole *s) {
  Deadline next = DEADLINE_NONE;
  for (const ShareGuest &g : s->guests) next = deadline_earliest(next, g.expires_ms);
  return next;
}
