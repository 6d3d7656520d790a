#include "testkit/clock.h"

#include <time.h>

int64_t clock_now_ns(void) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

long long clock_now_ms(void) { return clock_now_ns() / 1000000; }
