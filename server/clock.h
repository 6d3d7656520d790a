// The server's monotonic clock, on which every deadline and rate limit of
// the server is measured.
#pragma once

// Milliseconds on CLOCK_MONOTONIC; 0 when the clock cannot be read.
long long server_now_ms(void);
