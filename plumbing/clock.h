// The monotonic clock that every deadline, timeout and rate limit of the
// programs, the tests and the benchmarks is measured on, and sleeping on it.
#pragma once

#include <cstdint>

// CLOCK_MONOTONIC in nanoseconds and in milliseconds.
int64_t clock_now_ns(void);
int64_t clock_now_ms(void);

// Sleeps ms milliseconds (nothing for ms <= 0), resuming after interruptions.
void clock_sleep_ms(int64_t ms);
