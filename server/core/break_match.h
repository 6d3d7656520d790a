// break=STRING on a serial console: the owner's input is searched for
// STRING, which becomes a BREAK on the line in its place; the bytes around
// it pass unchanged. STRING may arrive split over two input frames, so a
// frame that ends with the start of STRING holds that start back until the
// next frame says whether it goes on; the caller releases what is held
// after BREAK_HOLD_MS, so that typing what merely begins like STRING is
// delayed by that much at most. Pure: the caller writes and breaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t BREAK_STRING_MAX = 16;
constexpr long long BREAK_HOLD_MS = 1000;

struct BreakMatch {
  size_t held;  // the first `held` bytes of STRING came last and are held back
};

// What is to be done with the input, in order: bytes to write, or a BREAK.
struct BreakPiece {
  bool is_break;
  std::string bytes;
};

void break_match_init(BreakMatch *m);

// Feeds n input bytes; appends what is to be done to *out (bytes next to
// each other in one piece). An empty pattern passes everything.
void break_scan(BreakMatch *m, const std::string &pattern, const uint8_t *in, size_t n,
                std::vector<BreakPiece> *out);

// What is held back is ordinary input after all: appended to *out as bytes.
void break_release(BreakMatch *m, const std::string &pattern, std::vector<BreakPiece> *out);
