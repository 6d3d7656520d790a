// The server's log on standard error, written so that it can never stall
// the server: a line that cannot be written at once is dropped and counted,
// and the count is logged as soon as writing works again.
#pragma once

#include <cstdarg>
#include <cstddef>

// Writes the log to fd from now on, without touching the file description
// that fd shares with whoever started the server (plumbing/stream.h says
// how).
void server_log_open(int fd);

// Writes one line "brantel-server: ...\n" whatever the verbosity (-v or
// not): failures and what the user must hear.
void server_log_always(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void server_log_valways(const char *fmt, va_list ap) __attribute__((format(printf, 1, 0)));

// Lines dropped so far, all told.
unsigned long server_log_dropped_total(void);

constexpr size_t SERVER_LOG_LINE_MAX = 512;
