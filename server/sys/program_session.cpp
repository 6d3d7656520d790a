#include "server/sys/program_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int server_stat_parse(const char *text, size_t n, char *state, long *session) {
  // "pid (comm) S ppid pgrp session ...": comm may hold anything, even
  // ") ", so the fields start after the last ')'.
  const char *end = text + n;
  const char *close = nullptr;
  for (const char *p = text; p < end; p++)
    if (*p == ')') close = p;
  if (close == nullptr || end - close < 3 || close[1] != ' ') return -1;
  const char *p = close + 2;
  *state = *p++;
  long fields[3] = {0, 0, 0};  // ppid, pgrp, session
  for (long &field : fields) {
    if (p >= end || *p != ' ') return -1;
    p++;
    bool negative = p < end && *p == '-';
    if (negative) p++;
    const char *digits = p;
    long value = 0;
    for (; p < end && *p >= '0' && *p <= '9' && value < 100000000; p++)
      value = value * 10 + (*p - '0');
    if (p == digits) return -1;
    field = negative ? -value : value;
  }
  *session = fields[2];
  return 0;
}

// The stat line of one process; false when it is gone.
static bool read_stat(const char *pid, char *buf, size_t size, size_t *n) {
  char path[300];  // a directory entry's name is at most 255 bytes
  snprintf(path, sizeof path, "/proc/%s/stat", pid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t r;
  do {
    r = read(fd, buf, size);
  } while (r < 0 && errno == EINTR);
  close(fd);
  if (r <= 0) return false;
  *n = static_cast<size_t>(r);
  return true;
}

// Records the first failure of a session's signals.
static void note_failure(int *errors, size_t i, int err) {
  if (errors != nullptr && errors[i] == 0 && err != ESRCH) errors[i] = err;
}

static void send_all(pid_t target, const int *sigs, size_t nsigs, int *errors, size_t i) {
  for (size_t k = 0; k < nsigs; k++)
    if (kill(target, sigs[k]) != 0) note_failure(errors, i, errno);
}

int server_sessions_signal(const pid_t *sids, size_t count, const int *sigs, size_t nsigs,
                           int *errors) {
  bool any = false;
  for (size_t i = 0; i < count; i++) {
    any = any || sids[i] > 1;
    if (errors != nullptr) errors[i] = 0;
  }
  if (!any) return 0;
  DIR *dir = opendir("/proc");
  if (dir == nullptr) return -1;
  int found = 0;
  while (dirent *e = readdir(dir)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    char stat[1024];
    size_t n = 0;
    char state = 0;
    long session = 0;
    if (!read_stat(e->d_name, stat, sizeof stat, &n)) continue;
    if (server_stat_parse(stat, n, &state, &session) != 0) continue;
    if (state == 'Z' || state == 'X') continue;
    size_t i = 0;
    while (i < count && !(sids[i] > 1 && session == sids[i])) i++;
    if (i == count) continue;
    pid_t pid = static_cast<pid_t>(atol(e->d_name));
    send_all(pid, sigs, nsigs, errors, i);
    found++;  // alive, whether or not it took the signals
  }
  closedir(dir);
  return found;
}

int server_sessions_kill(const pid_t *sids, size_t n, const int *sigs, size_t nsigs,
                         int *errors) {
  int found = server_sessions_signal(sids, n, sigs, nsigs, errors);
  const int saved = errno;  // why /proc could not be read, when found is -1
  for (size_t i = 0; i < n; i++) {
    if (sids[i] > 1) send_all(-sids[i], sigs, nsigs, errors, i);
  }
  errno = saved;
  return found;
}
