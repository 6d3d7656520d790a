/*
 * Turns a wait in milliseconds into a point on the monotonic clock, and from that point and a
 * caller's now works out poll timeouts and pause lengths. A Deadline whose set is 0 never passes
 * and limits nothing.
 */
#include "client/deadline.h"

#include <time.h>

#include <cerrno>
#include <climits>

Deadline deadline_after(int64_t now_ms, int64_t wait_ms) {
  if (wait_ms <= 0) return Deadline{0, 0};
  return Deadline{1, now_ms + wait_ms};
}

bool deadline_passed(const Deadline *d, int64_t now_ms) {
  return d->set && now_ms >= d->at_ms;
}

static int64_t left_ms(const Deadline *d, int64_t now_ms) {
  return now_ms >= d->at_ms ? 0 : d->at_ms - now_ms;
}

int deadline_poll_timeout(const Deadline *d, int64_t now_ms) {
  if (!d->set) return -1;
  int64_t left = left_ms(d, now_ms);
  // Clamped to what an int holds: 30 days, 2592000000 ms, becomes 2147483647, so a wait may end
  // before the deadline does.
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

int64_t deadline_pause_ms(const Deadline *d, int64_t now_ms, int64_t period_ms) {
  if (!d->set) return period_ms;
  int64_t left = left_ms(d, now_ms);
  return left < period_ms ? left : period_ms;
}

int64_t deadline_clock_ms(void) {
  timespec ts;
  // CLOCK_MONOTONIC cannot fail with a valid address.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void deadline_sleep_ms(int64_t ms) {
  if (ms <= 0) return;
  timespec left = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
  // nanosleep stores the unslept rest in left, so a signal does not lengthen the sleep.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
