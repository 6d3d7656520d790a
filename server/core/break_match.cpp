#include "server/core/break_match.h"

void break_match_init(BreakMatch *m) { m->held = 0; }

static void add_bytes(std::vector<BreakPiece> *out, const char *bytes, size_t n) {
  if (n == 0) return;
  if (out->empty() || out->back().is_break) out->push_back(BreakPiece{false, std::string()});
  out->back().bytes.append(bytes, n);
}

void break_scan(BreakMatch *m, const std::string &pattern, const uint8_t *in, size_t n,
                std::vector<BreakPiece> *out) {
  const char *bytes = reinterpret_cast<const char *>(in);
  if (pattern.empty()) {
    add_bytes(out, bytes, n);
    return;
  }
  // `held` is always a proper prefix of the pattern. A byte that does not
  // continue it lets go of the held bytes one at a time, from the front,
  // until what is left (with the byte) starts the pattern again: so "aab"
  // is found in "aaab". The pattern is short (BREAK_STRING_MAX).
  std::string held = pattern.substr(0, m->held);
  size_t run = 0;  // bytes of `in` passed since `run_at` without being held
  size_t run_at = 0;
  for (size_t i = 0; i < n; i++) {
    if (held.empty() && bytes[i] != pattern[0]) {
      if (run == 0) run_at = i;
      run++;
      continue;
    }
    add_bytes(out, bytes + run_at, run);
    run = 0;
    held.push_back(bytes[i]);
    while (!held.empty() && pattern.compare(0, held.size(), held) != 0) {
      add_bytes(out, held.data(), 1);
      held.erase(0, 1);
    }
    if (held.size() == pattern.size()) {
      out->push_back(BreakPiece{true, std::string()});
      held.clear();
    }
  }
  add_bytes(out, bytes + run_at, run);
  m->held = held.size();
}

void break_release(BreakMatch *m, const std::string &pattern, std::vector<BreakPiece> *out) {
  add_bytes(out, pattern.data(), m->held);
  m->held = 0;
}
