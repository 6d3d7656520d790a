/*
 * Splits, counts and formats text for checks, and generates repeatable data streams whose damage
 * can be detected. text_chunks verifies a stream by rebuilding each chunk with text_chunk and
 * comparing, so the two must change together. No state is kept between calls.
 */
#include "testkit/text.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

// A final newline adds no empty line, but blank lines inside are kept: "a\r\n\nb\n" gives "a", ""
// and "b".
std::vector<std::string> text_lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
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
  // An empty needle would be found at the same place forever. Matches do not overlap: "aa" occurs
  // once in "aaa".
  if (needle.empty()) return 0;
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
    n++;
  return n;
}

std::string mac_text(const uint8_t mac[6]) {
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

std::string text_letters(size_t bytes) {
  std::string s;
  s.reserve(bytes);
  // The fixed start value makes every call yield the same letters, so a shorter text is a prefix
  // of a longer one.
  uint32_t x = 12345;
  while (s.size() < bytes) {
    x = x * 1103515245 + 12345;
    s += s.size() % 100 == 99 ? '\n' : static_cast<char>('a' + (x >> 16) % 26);
  }
  return s;
}

// For n 7 and size 10: "{7|", six fill characters, "}". The fill runs from ' ' to 'y', so it never
// contains '{', '|' or '}'.
std::string text_chunk(int n, size_t size) {
  std::string c = "{" + std::to_string(n) + "|";
  for (size_t i = 0; c.size() + 1 < size; i++)
    c += static_cast<char>(' ' + (static_cast<size_t>(n) + i) % 90);
  return c + "}";
}

bool text_chunks(const std::string &s, size_t (*size_of)(int), std::vector<int> *seen,
                 std::string *why) {
  size_t at = 0;
  while (at < s.size()) {
    const size_t bar = s.find('|', at);
    if (s[at] != '{' || bar == std::string::npos) {
      *why = "no chunk at offset " + std::to_string(at);
      return false;
    }
    const int n = atoi(s.substr(at + 1, bar - at - 1).c_str());
    const std::string want = text_chunk(n, size_of(n));
    if (s.compare(at, want.size(), want) != 0) {
      *why = "chunk " + std::to_string(n) + " cut or damaged at offset " + std::to_string(at);
      return false;
    }
    // Numbers are appended in stream order, repeats included; judging gaps or order is left to the
    // caller.
    seen->push_back(n);
    at += want.size();
  }
  return true;
}
