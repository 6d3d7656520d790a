/*
 * Turns a service manager's environment values into a socket address and a watchdog interval, and
 * builds the message lines sent back. Malformed numbers come out as -1, which the interval treats
 * like an absent value.
 */
#include "server/core/sd_notify.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

int notify_parse_address(const char *text, sockaddr_un *addr, socklen_t *len) {
  if (text == nullptr || (text[0] != '/' && text[0] != '@')) return -1;
  const size_t n = strlen(text);
  // A lone '@' would leave an abstract name with no bytes.
  if (n < 2 && text[0] == '@') return -1;
  memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (text[0] == '@') {
    // An abstract name may fill sun_path, as the '@' gives its place to the NUL; a path needs one
    // byte more for its terminator.
    if (n > sizeof addr->sun_path) return -1;
    memcpy(addr->sun_path + 1, text + 1, n - 1);  // sun_path[0] stays NUL
    *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n);
  } else {
    if (n >= sizeof addr->sun_path) return -1;
    memcpy(addr->sun_path, text, n);
    *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n + 1);
  }
  return 0;
}

// A whole decimal number, no sign; -1 for anything else or one too big.
static long long whole_number(const char *text) {
  if (text == nullptr || *text == '\0') return -1;
  long long value = 0;
  for (const char *p = text; *p != '\0'; p++) {
    // Checked before the multiplication, so value stays far below the overflow of long long.
    if (*p < '0' || *p > '9' || value > (1LL << 50)) return -1;
    value = value * 10 + (*p - '0');
  }
  return value;
}

long long notify_watchdog_interval_ms(const char *usec, const char *pid, pid_t self) {
  if (pid != nullptr && whole_number(pid) != static_cast<long long>(self)) return -1;
  const long long us = whole_number(usec);
  if (us <= 0) return -1;
  // Halves and converts in one step: 30000000 microseconds give 15000 ms.
  const long long half_ms = us / 2000;
  return half_ms > 0 ? half_ms : 1;
}

std::string notify_field(const char *name, const std::string &value) {
  std::string line = std::string(name) + "=" + value;
  for (size_t i = strlen(name) + 1; i < line.size(); i++)
    if (static_cast<unsigned char>(line[i]) < 0x20 || line[i] == 0x7f) line[i] = ' ';
  return line + "\n";
}
