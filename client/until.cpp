/*
 * Turns escaped text into the raw bytes to search for, finds them in a stream that arrives in
 * pieces, and turns them back into printable text for messages. A matcher must go through
 * until_init before until_feed, which carries the length of the partial match from one call to the
 * next, so a needle split between pieces is still found.
 */
#include "client/until.h"

#include "client/config.h"

#include <cstdio>

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

static int simple_escape(char c) {
  switch (c) {
    case 'a': return '\a';
    case 'b': return '\b';
    case 'e': return 0x1b;
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'v': return '\v';
    case '\\': return '\\';
    case '"': return '"';
    case '\'': return '\'';
    default: return -1;
  }
}

// On failure *out may hold the bytes read before the bad escape. *why is written only on failure.
int until_parse(const char *text, std::string *out, std::string *why) {
  out->clear();
  for (const char *p = text; *p != '\0'; p++) {
    if (*p != '\\') {
      out->push_back(*p);
      continue;
    }
    p++;
    if (*p == '\0') {
      *why = "a lone backslash at the end";
      return -1;
    }
    const int simple = simple_escape(*p);
    if (simple >= 0) {
      out->push_back(static_cast<char>(simple));
    } else if (*p == 'x') {
      // Peeking at p[1] leaves p on the last digit taken, so the outer loop's p++ moves to the
      // next character.
      int value = 0, digits = 0;
      while (digits < 2 && hex_digit(p[1]) >= 0) value = value * 16 + hex_digit(*++p), digits++;
      if (digits == 0) {
        *why = "\\x without a hexadecimal digit";
        return -1;
      }
      out->push_back(static_cast<char>(value));
    } else if (*p >= '0' && *p <= '7') {
      int value = *p - '0', digits = 1;
      while (digits < 3 && p[1] >= '0' && p[1] <= '7') value = value * 8 + (*++p - '0'), digits++;
      // Three octal digits can exceed a byte: \377 is 255 and passes, \400 is 256 and is refused.
      if (value > 0377) {
        *why = "an octal escape over \\377";
        return -1;
      }
      out->push_back(static_cast<char>(value));
    } else {
      *why = std::string("unknown escape \\") + *p;
      return -1;
    }
  }
  if (out->empty()) {
    *why = "an empty text";
    return -1;
  }
  return 0;
}

std::string until_shown(const std::string &text) {
  std::string shown;
  for (char ch : text) {
    // Where char is signed, a byte from 0x80 up would be negative and print as more than two hex
    // digits.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\\') {
      shown += "\\\\";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c < 0x20 || c >= 0x7f) {
      char esc[5];
      snprintf(esc, sizeof esc, "\\x%02x", c);
      shown += esc;
    } else {
      shown.push_back(ch);
    }
  }
  return shown;
}

// For "aab" the table is 0, 1, 0. On the stream "aaab" the third a mismatches at k = 2, falls back
// to fail[1] = 1, matches there, and b completes the needle.
void until_init(UntilMatch *m, const std::string &needle) {
  m->needle = needle;
  m->fail.assign(needle.size(), 0);
  size_t k = 0;
  for (size_t i = 1; i < needle.size(); i++) {
    while (k > 0 && needle[i] != needle[k]) k = m->fail[k - 1];
    if (needle[i] == needle[k]) k++;
    m->fail[i] = k;
  }
  m->matched = 0;
  m->found = false;
}

bool until_feed(UntilMatch *m, const uint8_t *bytes, size_t n) {
  // A find is final until the next until_init, and an empty needle is never found.
  if (m->found || m->needle.empty()) return m->found;
  const std::string &needle = m->needle;
  size_t k = m->matched;
  for (size_t i = 0; i < n; i++) {
    const char c = static_cast<char>(bytes[i]);
    while (k > 0 && c != needle[k]) k = m->fail[k - 1];
    if (c == needle[k]) k++;
    if (k == needle.size()) {
      m->found = true;
      break;
    }
  }
  m->matched = k;
  return m->found;
}

std::string until_missed_line(const std::string &needle, int64_t wait_ms) {
  return "brantel: \"" + until_shown(needle) + "\" never came within " +
         config_format_seconds(wait_ms) + " seconds of the end of input\n";
}
