/*
 * Reads the monotonic clock, which setting the system time does not move, and sleeps by
 * milliseconds.
 */
#include "testkit/clock.h"

#include <errno.h>
#include <time.h>

int64_t clock_now_ns(void) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

long long clock_now_ms(void) { return clock_now_ns() / 1000000; }

void clock_sleep_ms(int ms) {
  timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000};
  // nanosleep stores the unslept rest in left, so an interrupted sleep goes on from there.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
