#include "client/config.h"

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
static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int config_parse_mac(const char *word, uint8_t mac[6]) {
  const char *p = word;
  for (int i = 0;;) {
    unsigned int group = 0;
    const char *q = p;
    for (; *q != '\0' && *q != ':'; q++) {
      int d = hex_digit(*q);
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

void config_format_mac(const uint8_t mac[6], char *out) {
  snprintf(out, 18, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
           mac[3], mac[4], mac[5]);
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
