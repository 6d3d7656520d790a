// Deadlines on the monotonic clock (plumbing/clock.h): the client's -w
// limits and its looks for a missing interface, the writes of a standard
// stream that may not wait for ever. The decisions are pure functions of a
// deadline and the current time, which the caller reads from the clock.
#pragma once

#include <cstdint>

// A point in time in milliseconds of the monotonic clock, or none at all.
struct Deadline {
  int set;  // 0: no deadline, nothing ever ends by it
  int64_t at_ms;
};

// The deadline wait_ms after now_ms; none when wait_ms is 0 or less (no
// limit).
Deadline deadline_after(int64_t now_ms, int64_t wait_ms);

// Whether the deadline has come at now_ms. Never for no deadline.
bool deadline_passed(const Deadline *d, int64_t now_ms);

// The timeout for poll(): -1 (wait without limit) for no deadline, else the
// milliseconds left, 0 once the deadline has passed, at most INT_MAX.
int deadline_poll_timeout(const Deadline *d, int64_t now_ms);

// How long to pause before the next attempt of something retried every
// period_ms: the period, or less so as not to sleep past the deadline.
int64_t deadline_pause_ms(const Deadline *d, int64_t now_ms, int64_t period_ms);
