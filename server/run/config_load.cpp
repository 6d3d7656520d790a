#include "server/run/config_load.h"

#include "server/core/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// The file's text, read whole; -1 with *err when it cannot be read or is
// not a regular file of a sensible size.
static int read_whole(const std::string &path, std::string *text, std::string *err) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    *err = path + ": " + strerror(errno);
    return -1;
  }
  struct stat st {};
  int r = -1;
  if (fstat(fd, &st) != 0) {
    *err = path + ": fstat: " + strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    *err = path + ": not a regular file";
  } else {
    text->clear();
    char chunk[8192];
    for (;;) {
      const ssize_t got = read(fd, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        *err = path + ": read: " + strerror(errno);
        break;
      }
      if (got == 0) {
        r = 0;
        break;
      }
      if (text->size() + static_cast<size_t>(got) > SERVER_CONFIG_FILE_MAX) {
        *err = path + ": larger than " + std::to_string(SERVER_CONFIG_FILE_MAX) + " bytes";
        break;
      }
      text->append(chunk, static_cast<size_t>(got));
    }
  }
  (void)close(fd);
  return r;
}

int server_config_load(const ServerConfig *cmdline, ServerConfig *out, std::string *err) {
  if (cmdline->config_file.empty()) {
    *out = *cmdline;
    return 0;
  }
  std::string text;
  if (read_whole(cmdline->config_file, &text, err) != 0) return -1;
  ServerConfig file;
  if (server_config_file_parse(cmdline->config_file, text, &file, err) != 0) return -1;
  ServerConfig all;
  if (server_config_merge(&file, cmdline, &all, err) != 0) return -1;
  if (server_config_check(&all, err) != 0) return -1;
  *out = all;
  return 0;
}
