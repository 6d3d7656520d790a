// Deadlines on the monotonic clock (plumbing/clock.h), the one form every
// deadline of both programs takes: the client's -w limits and its looks for
// a missing interface, the writes of a standard stream that may not wait for
// ever, the server's timers. The decisions are pure functions of a deadline
// and the current time, which the caller reads from the clock.
#pragma once

#include <cstdint>

// A point in time in milliseconds of the monotonic clock, or DEADLINE_NONE.
using Deadline = int64_t;

// No deadline: nothing ever ends by it.
constexpr Deadline DEADLINE_NONE = -1;

// The deadline wait_ms after now_ms; none when wait_ms is 0 or less (no
// limit).
Deadline deadline_after(int64_t now_ms, int64_t wait_ms);

// Whether the deadline has come at now_ms. Never for no deadline.
bool deadline_passed(Deadline d, int64_t now_ms);

// The earlier of two deadlines; a deadline that is none gives way to the
// other.
Deadline deadline_earliest(Deadline a, Deadline b);

// The timeout for poll(): -1 (wait without limit) for no deadline, else the
// milliseconds left, 0 once the deadline has passed, at most INT_MAX.
int deadline_poll_timeout(Deadline d, int64_t now_ms);

// How long to pause before the next attempt of something retried every
// period_ms: the period, or less so as not to sleep past the deadline.
int64_t deadline_pause_ms(Deadline d, int64_t now_ms, int64_t period_ms);
