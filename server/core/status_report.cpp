#include "server/core/status_report.h"

#include "server/core/serial_settings.h"
#include "server/core/share_rules.h"
#include "wire/mac.h"

#include <time.h>

#include <algorithm>
#include <cstdio>

// The text as one line: control bytes and DEL as '?'.
static std::string one_line(const std::string &text) {
  std::string out = text;
  for (char &ch : out)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
  return out;
}

static std::string mac_text(const uint8_t mac[6]) {
  char text[18];
  mac_format(mac, text);
  return text;
}

static std::string plural(unsigned long long n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

ConsoleList report_consoles(const std::vector<const ServerState *> &states) {
  ConsoleList all;
  for (const ServerState *state : states)
    for (const ServerConsole &c : state->consoles) all.push_back(&c);
  std::sort(all.begin(), all.end(),
            [](const ServerConsole *x, const ServerConsole *y) { return x->number < y->number; });
  return all;
}

// The consoles by number, whatever the order of the options.
static ConsoleList by_number(const ServerState *state) { return report_consoles({state}); }

std::string report_console_what(const ServerConsole *c) {
  const std::string shared = share_settings_text(&c->share.settings);
  const std::string sharing = shared.empty() ? "" : " (" + shared + ")";
  if (console_is_serial(c))
    return "serial " + one_line(c->serial.device) + " " +
           serial_format_settings(&c->serial.settings) + sharing;
  return "program " + one_line(c->program.command) + (c->keep ? " (kept at hang-up)" : "") +
         sharing;
}

std::string report_console_caveat(const ServerConsole *c) {
  if (console_is_serial(c) && c->serial.settings.settle_ms == 0 && c->serial.settings.ready.empty())
    return "; no hand-over: the next station sees what the board printed after the last one left";
  return "";
}

std::string report_start_line(const ServerState *state, const char *ifname, size_t max) {
  return report_start_line(state, by_number(state), ifname, max);
}

std::string report_start_line(const ServerState *state, const ConsoleList &consoles,
                              const char *ifname, size_t max) {
  std::string line = ifname;
  if (state->have_own_mac) line += " " + mac_text(state->own_mac);
  line += ":";
  const size_t n = consoles.size();
  for (size_t i = 0; i < n; i++) {
    const ServerConsole &c = *consoles[i];
    std::string one =
        " " + c.label + " (" + report_console_what(&c) + report_console_caveat(&c) + ")";
    if (i + 1 < n) one += ",";
    if (i > 0 && line.size() + one.size() > max) {
      line += " and " + plural(n - i, "more console", "more consoles");
      break;
    }
    line += one;
  }
  if (state->directory >= 0) line += ", directory on console " + std::to_string(state->directory);
  return line;
}

// "0 by 02:00:00:00:00:a1, 5 by ..." or "1 /dev/ttyUSB0, ...", cut at
// `room` bytes with a count of the rest.
static std::string listed(const std::vector<std::string> &items, size_t room) {
  std::string out;
  for (size_t i = 0; i < items.size(); i++) {
    const std::string sep = i > 0 ? ", " : "";
    if (i > 0 && out.size() + sep.size() + items[i].size() > room) {
      out += ", " + std::to_string(items.size() - i) + " more";
      break;
    }
    out += sep + items[i];
  }
  return out;
}

std::string report_status_text(const ServerState *state, const ReportLink *link, size_t max) {
  return report_status_text(by_number(state), link, max);
}

std::string report_status_text(const ConsoleList &consoles, const ReportLink *link, size_t max) {
  std::vector<std::string> attached, absent;
  for (const ServerConsole *c : consoles) {
    // "0 (router-a)": the label without its "console ".
    const std::string which = c->label.substr(8);
    if (c->attached) {
      std::string one = which + " by " + mac_text(c->station);
      size_t watching = 0, joined = 0;
      for (const ShareGuest &g : c->share.guests) (g.mode == SHARE_JOINED ? joined : watching)++;
      if (watching > 0) one += " with " + std::to_string(watching) + " watching";
      if (joined > 0) one += (watching > 0 ? " and " : " with ") + std::to_string(joined) + " joined";
      attached.push_back(one);
    }
    if (console_is_serial(c) && c->fd < 0)
      absent.push_back(which + " " + one_line(c->serial.device));
  }
  std::string text = std::string(link->ifname) + (link->up ? "" : " is down") + ": " +
                     plural(consoles.size(), "console", "consoles") + ", " +
                     std::to_string(attached.size()) + " attached";
  const size_t room = max > text.size() ? (max - text.size()) / (absent.empty() ? 1 : 2) : 0;
  if (!attached.empty()) text += " (" + listed(attached, room) + ")";
  if (!absent.empty())
    text += ", " + plural(absent.size(), "device absent", "devices absent") + " (" +
            listed(absent, room) + ")";
  return text;
}

// "2026-12-15 21:40:01" in local time.
static std::string local_time(long long wall_ms) {
  const time_t t = static_cast<time_t>(wall_ms / 1000);
  struct tm tm;
  char text[32];
  if (localtime_r(&t, &tm) == nullptr || strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm) == 0)
    return "?";
  return text;
}

static std::string console_line(const ServerConsole *c, long long now_ms, long long wall_ms) {
  std::string line = c->label + ": " + report_console_what(c);
  if (console_is_serial(c))
    line += c->fd >= 0 ? ", device open" : ", device absent";
  else if (c->program.pid > 0)
    line += ", pid " + std::to_string(c->program.pid);
  else
    line += ", not running";
  if (c->attached) {
    const long long since = c->stats.attached_ms;
    line += "; attached " + mac_text(c->station) + " since " +
            local_time(wall_ms - (now_ms - since)) + " (" + std::to_string((now_ms - since) / 1000) +
            " s), idle " + std::to_string((now_ms - c->heard_ms) / 1000) + " s";
    const std::string guests = share_guests_text(c);
    if (!guests.empty()) line += "; " + guests;
  } else {
    line += "; free";
  }
  line += "; " + std::to_string(c->stats.bytes_in) + " bytes in, " +
          std::to_string(c->stats.bytes_out) + " bytes out, " +
          plural(c->stats.attaches, "attach", "attaches") + "; dropped: " +
          std::to_string(c->stats.input_dropped) + " bytes of input";
  if (!c->log.path.empty()) line += ", " + std::to_string(c->log.dropped) + " bytes of log";
  return line;
}

std::vector<std::string> report_status_block(const ServerState *state, const ReportLink *link,
                                             long long now_ms, long long wall_ms) {
  return report_status_block(state, by_number(state), link, now_ms, wall_ms);
}

std::vector<std::string> report_status_block(const ServerState *state,
                                             const ConsoleList &consoles, const ReportLink *link,
                                             long long now_ms, long long wall_ms) {
  size_t attached = 0;
  for (const ServerConsole *c : consoles) attached += c->attached ? 1 : 0;
  std::string head = std::string("status: ") + link->ifname;
  if (state->have_own_mac) head += " " + mac_text(state->own_mac);
  head += std::string(link->up ? " up" : " down") + ", " +
          plural(consoles.size(), "console", "consoles") + ", " +
          std::to_string(attached) + " attached; " +
          plural(link->socket_drops, "frame", "frames") + " dropped at the socket";
  std::vector<std::string> lines = {head};
  for (const ServerConsole *c : consoles) lines.push_back(console_line(c, now_ms, wall_ms));
  return lines;
}
