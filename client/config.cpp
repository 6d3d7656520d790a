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

int config_apply_words(ClientConfig *cfg, int count, char *const *words,
                       std::string *out, std::string *err) {
  // Last word first: where two words set one field, the earlier one wins.
  for (int k = count - 1; k >= 0; k--) {
    const char *w = words[k];
    size_t n = strlen(w);
    if (strcmp(w, "scan") == 0) {
      cfg->scan_mode = 1;
      out->append("Scanning for brantels\n");
    } else if (strcmp(w, "debug") == 0) {
      cfg->debug_level++;
      out->append("Debug mode\n");
    } else if (n <= 2 && isdigit(static_cast<unsigned char>(w[0]))) {
      cfg->console_number = atoi(w);
    } else if (strchr(w, ':') == nullptr) {
      if (n >= sizeof cfg->ifname) {
        *err = std::string("interface name too long (at most ") +
               std::to_string(sizeof cfg->ifname - 1) + " characters): " + shown(w);
        return -1;
      }
      memcpy(cfg->ifname, w, n + 1);
    } else {
      if (config_parse_mac(w, cfg->dest_mac) != 0) {
        *err = std::string("bad destination MAC address: ") + shown(w);
        return -1;
      }
      cfg->have_dest_mac = 1;
    }
  }
  return 0;
}
