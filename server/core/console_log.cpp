#include "server/core/console_log.h"

#include <cstdlib>
#include <cstring>
#include <cstdio>

void consolelog_init(ConsoleLog *log, const std::string &path, int timestamps) {
  log->path = path;
  const size_t slash = path.rfind('/');
  log->name = slash == std::string::npos ? path : path.substr(slash + 1);
  log->dir_fd = -1;
  log->own_dir = 0;
  log->parent_fd = -1;
  log->fd = -1;
  log->timestamps = timestamps;
  log->at_line_start = 1;
  log->dropped = 0;
  log->failing = 0;
}

void consolelog_split_dir(const std::string &dir, std::string *parent, std::string *name) {
  size_t end = dir.size();
  while (end > 1 && dir[end - 1] == '/') end--;
  const std::string trimmed = dir.substr(0, end);
  if (trimmed == "/") {
    *parent = "/";
    *name = ".";
    return;
  }
  const size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) {
    *parent = ".";
    *name = trimmed;
    return;
  }
  size_t stop = slash;
  while (stop > 0 && trimmed[stop - 1] == '/') stop--;
  *parent = stop == 0 ? "/" : trimmed.substr(0, stop);
  *name = trimmed.substr(slash + 1);
}

void consolelog_format_stamp(const struct tm *local, long millis, char *out) {
  long offset = local->tm_gmtoff / 60;  // minutes east of UTC
  const char sign = offset < 0 ? '-' : '+';
  offset = labs(offset);
  snprintf(out, CONSOLELOG_STAMP_MAX, "%04d-%02d-%02dT%02d:%02d:%02d.%03ld%c%02ld:%02ld ",
           local->tm_year + 1900, local->tm_mon + 1, local->tm_mday, local->tm_hour,
           local->tm_min, local->tm_sec, millis % 1000, sign, (offset / 60) % 100, offset % 60);
}

void consolelog_frame(int *at_line_start, const char *stamp, const uint8_t *bytes,
                      size_t n, std::string *out) {
  if (stamp == nullptr) {
    out->append(reinterpret_cast<const char *>(bytes), n);
    if (n > 0) *at_line_start = bytes[n - 1] == '\n';
    return;
  }
  size_t at = 0;
  while (at < n) {
    if (*at_line_start) out->append(stamp);
    const void *nl = memchr(bytes + at, '\n', n - at);
    const size_t end = nl != nullptr ? static_cast<size_t>(static_cast<const uint8_t *>(nl) - bytes) + 1 : n;
    out->append(reinterpret_cast<const char *>(bytes + at), end - at);
    *at_line_start = nl != nullptr;
    at = end;
  }
}

