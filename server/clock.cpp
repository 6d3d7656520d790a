/*
 * Reads the monotonic clock, dropping any fraction of a millisecond.
 */
#include "server/clock.h"

#include <time.h>

long long server_now_ms(void) {
  timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
