/*
 * Compares plain millisecond counts, testing DEADLINE_NONE before any arithmetic because its -1
 * would otherwise count as a time long past.
 */
#include "plumbing/deadline.h"

#include <climits>

Deadline deadline_after(int64_t now_ms, int64_t wait_ms) {
  if (wait_ms <= 0) return DEADLINE_NONE;
  return now_ms + wait_ms;
}

bool deadline_passed(Deadline d, int64_t now_ms) {
  return d != DEADLINE_NONE && now_ms >= d;
}

Deadline deadline_earliest(Deadline a, Deadline b) {
  if (a == DEADLINE_NONE) return b;
  if (b == DEADLINE_NONE) return a;
  return a < b ? a : b;
}

static int64_t left_ms(Deadline d, int64_t now_ms) {
  return now_ms >= d ? 0 : d - now_ms;
}

int deadline_poll_timeout(Deadline d, int64_t now_ms) {
  if (d == DEADLINE_NONE) return -1;
  int64_t left = left_ms(d, now_ms);
  // Clamped before narrowing: 30 days leave 2592000000 ms, more than an int holds, so poll may
  // time out before the deadline.
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

int64_t deadline_pause_ms(Deadline d, int64_t now_ms, int64_t period_ms) {
  if (d == DEADLINE_NONE) return period_ms;
  int64_t left = left_ms(d, now_ms);
  return left < period_ms ? left : period_ms;
}
