// Small system-call helpers that retry on EINTR.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>

// read() retried on EINTR.
ssize_t io_read(int fd, void *buf, size_t n);

// Opens /dev/null on each of descriptors 0, 1 and 2 that is not open, so
// that no socket or file opened later takes the place of a standard stream
// (a closed standard input then reads as an immediate end of input).
// Returns 0, or -1 with errno.
int io_open_standard_descriptors(void);
