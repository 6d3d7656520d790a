// The server's log on standard error, written so that it can never stall
// the server: a line that cannot be written at once is dropped and counted,
// and the count is logged as soon as writing works again.
#pragma once

#include <cstdarg>
#include <cstddef>

// Prepares non-blocking writes to fd, without touching the file description
// that fd shares with whoever started the server (making that non-blocking
// would change it for them too):
// - a pipe, terminal or other device: a private description of the same
//   object, opened through /proc/self/fd and made non-blocking;
// - a socket (a journal stream, say): send with MSG_DONTWAIT;
// - a regular file: written directly, as a file never blocks for long;
// - anything else, or when the private description cannot be had: a poll
//   for room before each write.
void server_log_open(int fd);

// Writes one line "brantel-server: ...\n".
void server_log_say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void server_log_vsay(const char *fmt, va_list ap) __attribute__((format(printf, 1, 0)));

// Lines dropped so far, all told.
unsigned long server_log_dropped_total(void);

constexpr size_t SERVER_LOG_LINE_MAX = 512;
