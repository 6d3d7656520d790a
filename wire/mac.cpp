/*
 * Turns address bytes into lowercase hex text, and single hex digits into numbers.
 */
#include "wire/mac.h"

#include <cstdio>

void mac_format(const uint8_t mac[6], char *out) {
  // Twelve digits, five colons and the terminating null fill exactly 18 bytes.
  snprintf(out, 18, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
           mac[3], mac[4], mac[5]);
}

int mac_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
