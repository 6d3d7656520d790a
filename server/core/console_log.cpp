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
