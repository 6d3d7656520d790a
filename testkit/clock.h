// The monotonic clock that every deadline of the tests and benchmarks is
// measured on.
#pragma once

#include <cstdint>

int64_t clock_now_ns(void);
long long clock_now_ms(void);
// Sleeps ms milliseconds on the same clock, through interruptions.
void clock_sleep_ms(int ms);
