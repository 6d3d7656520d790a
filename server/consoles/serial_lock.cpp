#include "server/consoles/serial_lock.h"

#include "server/core/serial_settings.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {

// What the lock file at path says: 0 and *pid when it was read, -1 with
// errno (ENOENT: there is none).
int read_lock(const std::string &path, pid_t *pid) {
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  char text[64];
  ssize_t n;
  do {
    n = read(fd, text, sizeof text);
  } while (n < 0 && errno == EINTR);
  const int saved = errno;
  (void)close(fd);
  if (n < 0) {
    errno = saved;
    return -1;
  }
  *pid = serial_lock_pid(text, static_cast<size_t>(n));
  return 0;
}

bool process_exists(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// Writes this process's lock text to a new file at tmp. 0, or -1 with errno.
int write_temp(const std::string &tmp) {
  (void)unlink(tmp.c_str());  // left over from a server that died here
  int fd;
  do {
    fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  const std::string text = serial_lock_text(getpid());
  ssize_t w;
  do {
    w = write(fd, text.data(), text.size());
  } while (w < 0 && errno == EINTR);
  int saved = w < 0 ? errno : EIO;
  if (close(fd) != 0 && errno != EINTR && w == static_cast<ssize_t>(text.size())) {
    saved = errno;
    w = -1;
  }
  if (w != static_cast<ssize_t>(text.size())) {
    (void)unlink(tmp.c_str());
    errno = saved;
    return -1;
  }
  return 0;
}

}  // namespace

SerialLockResult serial_lock_take(const std::string &path, pid_t *holder,
                                  pid_t *stale_pid, const char **call) {
  *holder = 0;
  *stale_pid = 0;
  const std::string tmp = path + ".brantel." + std::to_string(getpid());
  bool written = false;
  // A second round only when another taker came between the look and the
  // link.
  for (int round = 0; round < 3; round++) {
    pid_t pid = -1;
    if (read_lock(path, &pid) == 0) {
      if (pid == getpid()) return SERIAL_LOCK_TAKEN;
      if (pid <= 0 || process_exists(pid)) {
        *holder = pid > 0 ? pid : 0;
        break;
      }
      if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        *call = "unlink";
        return SERIAL_LOCK_FAILED;
      }
      *stale_pid = pid;
    } else if (errno != ENOENT) {
      *call = "open";
      return SERIAL_LOCK_FAILED;
    }
    if (!written && write_temp(tmp) != 0) return SERIAL_LOCK_UNUSABLE;
    written = true;
    if (link(tmp.c_str(), path.c_str()) == 0) {
      (void)unlink(tmp.c_str());
      return SERIAL_LOCK_TAKEN;
    }
    if (errno != EEXIST) {
      const int saved = errno;
      (void)unlink(tmp.c_str());
      errno = saved;
      *call = "link";
      return SERIAL_LOCK_FAILED;
    }
  }
  if (written) (void)unlink(tmp.c_str());
  return SERIAL_LOCK_HELD;
}

int serial_lock_release(const std::string &path) {
  pid_t pid = -1;
  if (read_lock(path, &pid) != 0) return errno == ENOENT ? 0 : -1;
  if (pid != getpid()) return 0;  // no longer ours: leave it
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
  return 0;
}
