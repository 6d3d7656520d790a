#include "client/io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

ssize_t io_read(int fd, void *buf, size_t n) {
  ssize_t r;
  do {
    r = read(fd, buf, n);
  } while (r < 0 && errno == EINTR);
  return r;
}

int io_open_standard_descriptors(void) {
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lower ones are open by now, so open() returns exactly fd.
    int got = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got < 0) return -1;
    if (got != fd) {
      close(got);
      errno = EBADF;
      return -1;
    }
  }
  return 0;
}
