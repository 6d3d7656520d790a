#include "server/core/directory.h"

#include "server/core/serial_settings.h"
#include "server/core/share_rules.h"
#include "wire/frame.h"
#include "wire/mac.h"

#include <time.h>

#include <algorithm>
#include <cstring>

void directory_init(ServerDirectory *d) {
  d->seen.clear();
  scan_limiter_init(&d->limit, &DIRECTORY_STATION_RULE, &DIRECTORY_GLOBAL_RULE);
}

static DirectoryStation *find(ServerDirectory *d, const uint8_t station[6]) {
  for (DirectoryStation &s : d->seen)
    if (memcmp(s.mac, station, 6) == 0) return &s;
  return nullptr;
}

bool directory_wants_listing(ServerDirectory *d, const uint8_t station[6], uint8_t type,
                             const uint8_t *bytes, size_t n, long long now_ms) {
  DirectoryStation *s = find(d, station);
  if (s != nullptr && now_ms - s->heard_ms >= DIRECTORY_FORGET_MS) {
    d->seen.erase(d->seen.begin() + (s - d->seen.data()));
    s = nullptr;
  }
  if (type == FRAME_HANGUP) {
    if (s != nullptr) d->seen.erase(d->seen.begin() + (s - d->seen.data()));
    return false;
  }
  bool wants;
  if (s == nullptr) {
    if (d->seen.size() >= DIRECTORY_STATIONS_MAX) {
      auto oldest = std::min_element(d->seen.begin(), d->seen.end(),
                                     [](const DirectoryStation &a, const DirectoryStation &b) {
                                       return a.heard_ms < b.heard_ms;
                                     });
      d->seen.erase(oldest);
    }
    DirectoryStation fresh{};
    memcpy(fresh.mac, station, 6);
    d->seen.push_back(fresh);
    s = &d->seen.back();
    wants = true;
  } else {
    wants = type == FRAME_CONSOLE_INPUT && memchr(bytes, '\r', n) != nullptr;
  }
  s->heard_ms = now_ms;
  return wants;
}

bool directory_allow(ServerDirectory *d, const uint8_t station[6], long long frames,
                     long long now_ms) {
  return station_limiter_allow(&d->limit, station, -2, 1, frames, now_ms);
}

// Bytes from elsewhere (a device path) kept on their line: control bytes
// and DEL as '?'.
static std::string one_line(const std::string &text) {
  std::string out = text;
  for (char &ch : out)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
  return out;
}

static std::string state_of(const ServerConsole *c, long long now_ms, long long wall_ms) {
  if (c->attached) {
    char owner[18];
    mac_format(c->station, owner);
    const time_t at = static_cast<time_t>((wall_ms - (now_ms - c->attached_ms)) / 1000);
    struct tm tm {};
    char when[16] = "?";
    if (localtime_r(&at, &tm) != nullptr) strftime(when, sizeof when, "%H:%M:%S", &tm);
    const long long idle = now_ms > c->heard_ms ? (now_ms - c->heard_ms) / 1000 : 0;
    const std::string guests = share_guests_text(c);
    return std::string("in use by ") + owner + " since " + when + " (idle " +
           std::to_string(idle) + " s)" + (guests.empty() ? "" : "; " + guests);
  }
  if (console_is_serial(c) && c->fd < 0) return "device absent";
  return "free";
}

std::string directory_listing(const ServerState *state, const DirectoryLink *link,
                              long long now_ms, long long wall_ms) {
  return directory_listing(report_consoles({state}), link, now_ms, wall_ms);
}

std::string directory_listing(const ConsoleList &all, const DirectoryLink *link,
                              long long now_ms, long long wall_ms) {
  size_t name_width = 1;
  for (const ServerConsole *c : all) name_width = std::max(name_width, c->name.size());
  char mac[18] = "";
  if (link->mac != nullptr) mac_format(link->mac, mac);
  const size_t n = all.size();
  std::string text = "\r\nbrantel-server on " + one_line(link->ifname) +
                     (link->mac != nullptr ? std::string(" ") + mac : std::string()) + ": " +
                     std::to_string(n) + (n == 1 ? " console" : " consoles") + "\r\n";
  for (const ServerConsole *c : all) {
    std::string number = std::to_string(c->number);
    std::string name = c->name.empty() ? "-" : c->name;
    std::string kind = console_is_serial(c)
                           ? "serial " + one_line(c->serial.device) + " " +
                                 serial_format_settings(&c->serial.settings)
                           : std::string("program");
    text += std::string(3 - std::min<size_t>(3, number.size()), ' ') + number + "  " + name +
            std::string(name_width - name.size(), ' ') + "  " + kind + "  " +
            state_of(c, now_ms, wall_ms) + "\r\n";
  }
  text += "connect with: brantel " + one_line(link->ifname) + " N" +
          (link->mac != nullptr ? std::string(" ") + mac : std::string()) + "\r\n";
  return text;
}
