// Helpers shared by the fuzz targets: a reader that takes values from the
// input bytes (zeros once they run out) and a check that aborts, so that
// both libFuzzer and the corpus replay report a broken invariant as a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                     \
  do {                                                                       \
    if (!(cond)) {                                                           \
      fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__,   \
              #cond);                                                        \
      abort();                                                               \
    }                                                                        \
  } while (0)

struct FuzzInput {
  const uint8_t *at;
  size_t left;
};

inline FuzzInput fuzz_input(const uint8_t *data, size_t size) { return {data, size}; }

inline uint8_t fuzz_u8(FuzzInput *in) {
  if (in->left == 0) return 0;
  in->left--;
  return *in->at++;
}

inline uint16_t fuzz_u16(FuzzInput *in) {
  uint16_t hi = fuzz_u8(in);
  return static_cast<uint16_t>(hi << 8 | fuzz_u8(in));
}

inline uint32_t fuzz_u32(FuzzInput *in) {
  uint32_t hi = fuzz_u16(in);
  return hi << 16 | fuzz_u16(in);
}

// At most n bytes from the input; *got tells how many.
inline const uint8_t *fuzz_bytes(FuzzInput *in, size_t n, size_t *got) {
  const uint8_t *p = in->at;
  *got = n < in->left ? n : in->left;
  in->at += *got;
  in->left -= *got;
  return p;
}
