#include "plumbing/deadline.h"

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
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

int64_t deadline_pause_ms(const Deadline *d, int64_t now_ms, int64_t period_ms) {
  if (!d->set) return period_ms;
  int64_t left = left_ms(d, now_ms);
  return left < period_ms ? left : period_ms;
}

