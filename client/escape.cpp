/*
 * Turns the text of a key option into a byte, splits typed input at that byte into data and
 * commands, and words the lines the user reads. The filter carries out no command: it appends
 * steps, which the caller must take in order so that bytes typed before a command go out ahead of
 * it. Only the pending flag outlives a call, so successive reads need the same state.
 */
#include "client/escape.h"

#include "wire/mac.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The -1 of a failed parse is refused here too, by the first test.
static bool usable_key(int b) {
  if (b <= 0 || b > 0x7f) return false;
  if (b >= 0x20 && b < 0x7f) return false;  // printable
  return b != '\r' && b != '\n' && b != 0x1d;
}

int escape_parse_key(const char *text) {
  const size_t n = strlen(text);
  int b = -1;
  if (n == 1) {
    b = static_cast<unsigned char>(text[0]);
  } else if (n == 2 && text[0] == '^') {
    // Either case gives the same byte: "^t" and "^T" both become 0x54 - 0x40 = 0x14.
    const int c = text[1] >= 'a' && text[1] <= 'z' ? text[1] - 'a' + 'A' : text[1];
    if (c == '?') b = 0x7f;
    else if (c >= '@' && c <= '_') b = c - '@';
  } else if (n > 2 && n <= 4 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    char *end = nullptr;
    const long v = strtol(text + 2, &end, 16);
    // strtol alone would also take a sign, so "0x+5" would pass as 5.
    if (*end == '\0' && strspn(text + 2, "0123456789abcdefABCDEF") == n - 2) b = static_cast<int>(v);
  }
  return usable_key(b) ? b : -1;
}

std::string escape_key_name(int key) {
  return std::string("CTRL-") + static_cast<char>(key == 0x7f ? '?' : key + '@');
}

void escape_filter(EscapeState *s, const uint8_t *data, size_t n, std::vector<EscapeStep> *steps) {
  EscapeStep step;
  for (size_t i = 0; i < n; i++) {
    const uint8_t b = data[i];
    if (!s->pending) {
      if (b == s->key) s->pending = true;
      else step.send.push_back(static_cast<char>(b));
      continue;
    }
    s->pending = false;
    if (b == s->key) {
      step.send.push_back(static_cast<char>(b));
      continue;
    }
    if (b == ']') {
      step.send.push_back(0x1d);
      continue;
    }
    // The letter is consumed even when it names no command.
    step.command = b == '.' ? ESCAPE_CLOSE : b == 's' ? ESCAPE_STATUS : b == 'l' ? ESCAPE_LOG : ESCAPE_HELP;
    steps->push_back(step);
    step = EscapeStep();
  }
  // A read holding nothing but the key adds no step.
  if (!step.send.empty()) steps->push_back(step);
}

std::string escape_help_line(int key) {
  const std::string k = escape_key_name(key);
  return "brantel: " + k + " then: ? commands, . close, ] send CTRL-], " + k + " send " + k +
         ", s status, l log on/off\n";
}

std::string escape_banner_line(int key) {
  return "brantel: " + escape_key_name(key) + " ? lists commands\n";
}

std::string escape_status_line(const ClientConfig *cfg, const uint8_t *station,
                               const SessionTally *tally, int64_t now_ms, uint64_t lost_frames) {
  std::string line = std::string("brantel: ") + cfg->ifname + " console " +
                     std::to_string(cfg->console_number) + ", ";
  if (station != nullptr) {
    char mac[18];
    mac_format(station, mac);
    line += std::string("station ") + mac + (cfg->have_dest_mac ? " (DESTMAC)" : " (first answer)");
  } else {
    line += "no station yet (broadcast)";
  }
  // Hours are not wrapped into days: 3725000 ms gives 1:02:05, and 100 hours 100:00:00.
  const int64_t s = (now_ms - tally->started_ms) / 1000;
  char took[32];
  snprintf(took, sizeof took, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
           static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  return line + ", connected " + took + ", sent " + std::to_string(tally->sent_bytes) +
         " bytes, received " + std::to_string(tally->received_bytes) + " bytes, lost " +
         std::to_string(lost_frames) + " frames\n";
}
