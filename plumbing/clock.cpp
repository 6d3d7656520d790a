/*
 * Nanoseconds are the base reading; milliseconds are derived by integer division, rounding down.
 */
#include "plumbing/clock.h"

#include <time.h>

#include <cerrno>

int64_t clock_now_ns(void) {
  timespec ts{};
  // CLOCK_MONOTONIC cannot fail with a valid address.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t clock_now_ms(void) { return clock_now_ns() / 1000000; }

void clock_sleep_ms(int64_t ms) {
  if (ms <= 0) return;
  timespec left = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
  // nanosleep leaves the unslept remainder in left, so an interrupted sleep goes on instead of
  // starting over.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
