// A standard stream (standard output, standard error) shared with whoever
// started us, written without ever blocking.
//
// The shared file description must not be made non-blocking: the flag
// would change it for the shell (or the service manager) too, and they
// would keep it after we end, even after a SIGKILL. So its flags are never
// touched. Instead stream_open chooses, once, how to write the stream:
// - a pipe, FIFO or terminal: a description of our own of the same object,
//   opened again through /proc/self/fd/N and non-blocking (STREAM_PRIVATE);
// - a socket (a journal stream, say): send() with the per-call
//   MSG_DONTWAIT (STREAM_SOCKET);
// - a regular file, a block device and the like: plain writes, as these
//   never wait for a reader (STREAM_PLAIN);
// - a pipe or terminal that cannot be reopened (no /proc, a FIFO without a
//   reader, another object behind the path): a poll for room before each
//   write of at most STREAM_POLLED_CHUNK bytes, which a pipe or terminal
//   that reported room takes without blocking in practice (STREAM_POLLED).
//
// A reader that has gone away gives EPIPE, or SIGPIPE where the program
// leaves that signal's action alone, for pipes and sockets alike.
#pragma once

#include "plumbing/deadline.h"

#include <sys/types.h>

#include <cstddef>

enum StreamMode {
  STREAM_PRIVATE,
  STREAM_SOCKET,
  STREAM_POLLED,
  STREAM_PLAIN,
};
constexpr size_t STREAM_POLLED_CHUNK = 512;

struct Stream {
  int fd;         // the descriptor written: our own description, or std_fd
  int std_fd;     // the standard descriptor it stands for
  StreamMode mode;
};

// Chooses how to write std_fd, as above. Cannot fail (the polled way is
// the fallback); errno is left as it was.
void stream_open(Stream *s, int std_fd);

// Closes the description of our own, if there is one.
void stream_close(Stream *s);

// One attempt to write, never waiting for room: the count written (which
// may be short), or -1 with errno, EAGAIN when the stream has no room now.
// An interrupted attempt is repeated the way it was made.
ssize_t stream_write_some(const Stream *s, const void *data, size_t n);

// Writes n bytes, waiting for room as long as needed but not past the
// deadline (none: without limit). Returns the count written; *err is 0
// when that is all of it, ETIMEDOUT when the deadline came first, else the
// error of the write or of the wait.
size_t stream_write_within(const Stream *s, const void *data, size_t n, Deadline d,
                           int *err);
