#include "client/config.h"

#include "wire/mac.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

ClientConfig g_config;

void config_init(ClientConfig *cfg) {
  memset(cfg, 0, sizeof *cfg);
  snprintf(cfg->ifname, sizeof cfg->ifname, "%s", "eth0");
  cfg->ifindex = -1;
  cfg->ioctl_fd = -1;
  cfg->packet_fd = -1;
}

// A group is one or more hexadecimal digits and nothing else: sscanf's
// "%x" would also skip blanks and take a sign or a 0x prefix, so " 1:+2"
// would pass for an address.
int config_parse_mac(const char *word, uint8_t mac[6]) {
  const char *p = word;
  for (int i = 0;;) {
    unsigned int group = 0;
    const char *q = p;
    for (; *q != '\0' && *q != ':'; q++) {
      int d = mac_hex_digit(*q);
      if (d < 0) return -1;
      group = (group << 4 | static_cast<unsigned int>(d)) & 0xff;  // low 8 bits kept
    }
    if (q == p) return -1;  // empty group
    mac[i] = static_cast<uint8_t>(group);
    if (*q == '\0') return 0;
    if (++i == 6) return 0;  // further groups are ignored
    p = q + 1;
  }
}

// The word as it goes into a one-line message: control bytes (a line break
// among them) are shown as \xNN so that the message stays one line.
static std::string shown(const char *w) {
  std::string s;
  for (const char *p = w; *p != '\0'; p++) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != 0x7f) {
      s += *p;
    } else {
      char esc[5];
      snprintf(esc, sizeof esc, "\\x%02x", c);
      s += esc;
    }
  }
  return s;
}

int config_parse_wait(const char *text, int64_t *ms) {
  const char *p = text;
  int64_t seconds = 0;
  int digits = 0;
  for (; *p >= '0' && *p <= '9'; p++, digits++) {
    // Past the limit the number is refused anyway: stop growing it.
    if (seconds <= CONFIG_WAIT_MAX_SECONDS) seconds = seconds * 10 + (*p - '0');
  }
  int64_t millis = 0;
  bool below_millis = false;  // a non-zero digit past the third decimal
  if (*p == '.') {
    int decimals = 0;
    for (p++; *p >= '0' && *p <= '9'; p++, decimals++, digits++) {
      if (decimals < 3) millis = millis * 10 + (*p - '0');
      else if (*p != '0') below_millis = true;
    }
    for (; decimals < 3; decimals++) millis *= 10;
  }
  if (digits == 0 || *p != '\0') return -1;
  int64_t total = seconds * 1000 + millis + (below_millis ? 1 : 0);
  if (total <= 0 || total > CONFIG_WAIT_MAX_SECONDS * 1000) return -1;
  *ms = total;
  return 0;
}

std::string config_format_seconds(int64_t ms) {
  std::string text = std::to_string(ms / 1000);
  int64_t rest = ms % 1000;
  if (rest == 0) return text;
  char decimals[8];
  snprintf(decimals, sizeof decimals, ".%03d", static_cast<int>(rest));
  text += decimals;
  while (text.back() == '0') text.pop_back();
  return text;
}

std::string config_wait_error(const char *text) {
  return std::string("bad value for -w/--wait: '") + shown(text) +
         "' (seconds above 0 and at most " + std::to_string(CONFIG_WAIT_MAX_SECONDS) +
         ", such as 2 or 0.5)";
}

ConfigWordKind config_word_kind(const char *w) {
  if (strcmp(w, "scan") == 0) return WORD_SCAN;
  if (strcmp(w, "debug") == 0) return WORD_DEBUG;
  if (strlen(w) <= 2 && isdigit(static_cast<unsigned char>(w[0]))) return WORD_CONSOLE;
  if (strchr(w, ':') == nullptr) return WORD_DEV;
  return WORD_DESTMAC;
}

int config_parse_console(const char *text, int *console) {
  size_t n = strlen(text);
  if (n == 0 || n > 3 || strspn(text, "0123456789") != n) return -1;
  int value = atoi(text);
  if (value > 255) return -1;
  *console = value;
  return 0;
}

// The index of the first word of each kind, the one that wins; -1 for
// none. With -c no console word wins.
struct Winners {
  int index[WORD_DESTMAC + 1];
};

static Winners find_winners(const ClientConfig *cfg, int count, char *const *words) {
  Winners w;
  for (int &i : w.index) i = -1;
  for (int k = count - 1; k >= 0; k--) w.index[config_word_kind(words[k])] = k;
  if (cfg->console_option) w.index[WORD_CONSOLE] = -1;
  return w;
}

// Whether a DEV or DESTMAC word can be used at all: an empty interface name
// or a malformed address cannot. (A name too long for an interface is
// refused wherever it stands.)
static bool word_usable(const char *w, ConfigWordKind kind) {
  if (kind == WORD_DEV) return w[0] != '\0';
  if (kind == WORD_DESTMAC) {
    uint8_t mac[6] = {};
    return config_parse_mac(w, mac) == 0;
  }
  return true;
}

int config_apply_words(ClientConfig *cfg, int count, char *const *words,
                       std::string *out, std::string *err) {
  const Winners winners = find_winners(cfg, count, words);
  // Last word first: where two words set one field, the earlier one wins.
  for (int k = count - 1; k >= 0; k--) {
    const char *w = words[k];
    size_t n = strlen(w);
    const ConfigWordKind kind = config_word_kind(w);
    // A word that loses sets nothing it cannot set whole; it is warned
    // about, not refused (config_word_warnings).
    if (winners.index[kind] != k && !word_usable(w, kind)) continue;
    switch (kind) {
      case WORD_SCAN:
        cfg->scan_mode = 1;
        out->append("Scanning for brantels\n");
        break;
      case WORD_DEBUG:
        cfg->debug_level++;
        out->append("Debug mode\n");
        break;
      case WORD_CONSOLE:
        if (!cfg->console_option) cfg->console_number = atoi(w);
        break;
      case WORD_DEV:
        // No interface has an empty name: waiting for one would never end.
        if (n == 0) {
          *err = "empty interface name";
          return -1;
        }
        if (n >= sizeof cfg->ifname) {
          *err = std::string("interface name too long (at most ") +
                 std::to_string(sizeof cfg->ifname - 1) + " characters): " + shown(w);
          return -1;
        }
        memcpy(cfg->ifname, w, n + 1);
        break;
      case WORD_DESTMAC:
        if (config_parse_mac(w, cfg->dest_mac) != 0) {
          *err = std::string("bad destination MAC address: ") + shown(w);
          return -1;
        }
        cfg->have_dest_mac = 1;
        break;
    }
  }
  return 0;
}

// A word of decimal digits only, three or more: an interface word by its
// shape, most likely meant as a console number.
static bool long_number(const char *w) {
  size_t n = strlen(w);
  return n >= 3 && strspn(w, "0123456789") == n;
}

static size_t mac_groups(const char *w) {
  size_t groups = 1;
  for (const char *p = w; *p != '\0'; p++) groups += *p == ':';
  return groups;
}

int config_word_warnings(const ClientConfig *cfg, int count, char *const *words,
                         std::string *warnings) {
  const char *first[WORD_DESTMAC + 1] = {};
  const Winners winners = find_winners(cfg, count, words);
  int said = 0, unsaid = 0;
  for (int k = 0; k < count; k++) {
    const char *w = words[k];
    const ConfigWordKind kind = config_word_kind(w);
    const bool wins = winners.index[kind] == k;
    if (wins) first[kind] = w;
    const char *unusable = word_usable(w, kind) ? "" : kind == WORD_DEV ? " (not an interface name)"
                                                                        : " (not an address)";
    const char *digits = long_number(w) ? "console numbers have at most two digits" : nullptr;
    std::string line;
    if (kind == WORD_CONSOLE && !wins) {
      line = "ignored: the console is " + std::to_string(cfg->console_number);
      if (cfg->console_option) line += " (-c)";
    } else if (kind == WORD_DEV && !wins) {
      line = std::string("ignored") + unusable + ": the interface is " + shown(cfg->ifname);
      if (digits != nullptr) line += std::string(" (") + digits + ")";
    } else if (kind == WORD_DEV && digits != nullptr) {
      line = std::string("is taken as the interface name: ") + digits;
    } else if (kind == WORD_DESTMAC && !wins) {
      char mac[18];
      mac_format(cfg->dest_mac, mac);
      // The first address fills only the bytes of its groups; the rest
      // come from the others.
      line = std::string(mac_groups(first[WORD_DESTMAC]) >= 6 || *unusable != '\0'
                             ? std::string("ignored") + unusable
                             : "only partly used") +
             ": the destination is " + mac;
    }
    if (line.empty()) continue;
    if (said == CONFIG_WARNINGS_MAX) {
      unsaid++;
      continue;
    }
    said++;
    warnings->append("brantel: \"" + shown(w) + "\" " + line + "\n");
  }
  if (unsaid > 0)
    warnings->append("brantel: " + std::to_string(unsaid) + " more words ignored\n");
  return said + unsaid;
}
