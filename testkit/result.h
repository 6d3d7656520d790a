// The result of a support operation that can fail: ok, or the reason in
// words, ready for a test's failure message or a benchmark's error line.
#pragma once

#include <string>
#include <utility>

struct KitResult {
  bool ok = true;
  std::string why;  // what failed, when !ok
};

inline KitResult kit_ok(void) { return KitResult(); }
inline KitResult kit_fail(std::string why) { return KitResult{false, std::move(why)}; }
