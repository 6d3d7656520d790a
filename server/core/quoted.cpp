/*
 * Replaces unprintable bytes one for one, so the result is len + 2 bytes.
 */
#include "server/core/quoted.h"

std::string server_quoted(const char *word, size_t len) {
  std::string out = "'";
  for (size_t i = 0; i < len; i++)
    out += (word[i] >= 0x20 && word[i] < 0x7f) ? word[i] : '?';
  return out + "'";
}
