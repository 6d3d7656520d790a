/*
 * Splits, counts and formats text for checks and messages, and reads whole files, keeping no state
 * between calls.
 */
#include "testkit/text.h"

#include <cstdio>
#include <fstream>
#include <iterator>

std::vector<std::string> text_lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // "a\r\n\nb" gives "a", "" and "b"; a final '\n' adds no empty line after it.
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string::npos ? text.size() : nl;
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

int text_count(const std::string &text, const std::string &needle) {
  if (needle.empty()) return 0;
  int n = 0;
  // The search resumes behind each match, so "aaaa" holds "aa" twice, not three times.
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
    n++;
  return n;
}

std::string mac_text(const uint8_t mac[6]) {
  // Six pairs and five colons take 17 characters, plus the terminating NUL.
  char s[18];
  snprintf(s, sizeof s, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return s;
}

std::string hex_text(const std::vector<uint8_t> &bytes) {
  std::string s;
  char h[4];
  for (size_t i = 0; i < bytes.size(); i++) {
    snprintf(h, sizeof h, i ? " %02x" : "%02x", bytes[i]);
    s += h;
  }
  return s;
}

std::string file_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
