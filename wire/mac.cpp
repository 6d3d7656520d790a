#include "wire/mac.h"

#include <cstdio>

void mac_format(const uint8_t mac[6], char *out) {
  snprintf(out, 18, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
           mac[3], mac[4], mac[5]);
}
