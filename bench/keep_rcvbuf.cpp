// LD_PRELOAD library that makes every attempt to change a socket's receive
// buffer a successful no-op, so a program keeps the system's default buffer.
// The driver uses it to measure the client as it would behave without its
// larger receive buffer.
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" int setsockopt(int fd, int level, int name, const void *value,
                          socklen_t len) noexcept {
  if (level == SOL_SOCKET && (name == SO_RCVBUF || name == SO_RCVBUFFORCE)) return 0;
  return static_cast<int>(syscall(SYS_setsockopt, fd, level, name, value, len));
}
