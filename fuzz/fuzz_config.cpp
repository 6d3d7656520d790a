// The configuration file: random text read as a file, checked against
// what a parsed configuration must be (each console once, its name well
// formed and its own, the directory no console's number, a program's
// command never empty) and, when it is refused, against the shape of the
// one line that says why ("FILE:LINE: reason" with a line the file has).
// Then the command line's settings added to it, with the same checks.
//
// Input: the file's text, whole.
#include "fuzz/fuzz_input.h"
#include "server/core/config_file.h"
#include "server/core/options.h"

#include <algorithm>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

namespace {

const char *const PATH = "/etc/brantel/fuzz.conf";

void check_config(const ServerConfig &cfg) {
  std::set<int> numbers;
  std::set<std::string> names;
  for (const ServerConsoleOption &c : cfg.consoles) {
    FUZZ_CHECK(c.number >= 0 && c.number <= SERVER_CONSOLE_MAX);
    FUZZ_CHECK(numbers.insert(c.number).second);
    FUZZ_CHECK(c.number != cfg.directory);
    std::string why;
    if (!c.name.empty()) {
      FUZZ_CHECK(server_name_check(c.name, &why));
      FUZZ_CHECK(names.insert(c.name).second);
    }
    FUZZ_CHECK(!c.command.empty());
    if (c.kind == SERVER_CONSOLE_SERIAL) FUZZ_CHECK(!c.keep && !c.device.empty());
  }
  FUZZ_CHECK(cfg.directory >= -1 && cfg.directory <= SERVER_DIRECTORY_MAX);
  FUZZ_CHECK(cfg.idle_s >= 0 && cfg.idle_s <= SERVER_IDLE_MAX_S);
  FUZZ_CHECK(cfg.ifname.size() < 16);
}

void check_refusal(const std::string &err, const std::string &text) {
  FUZZ_CHECK(err.find('\n') == std::string::npos);
  const std::string head = std::string(PATH) + ":";
  FUZZ_CHECK(err.compare(0, head.size(), head) == 0);
  size_t at = head.size();
  long line = 0;
  while (at < err.size() && err[at] >= '0' && err[at] <= '9' && line < 10000000)
    line = line * 10 + (err[at++] - '0');
  const long lines = 1 + static_cast<long>(std::count(text.begin(), text.end(), '\n'));
  FUZZ_CHECK(line >= 1 && line <= lines);
  FUZZ_CHECK(err.compare(at, 2, ": ") == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  ServerConfig file;
  std::string err;
  if (server_config_file_parse(PATH, text, &file, &err) != 0) {
    check_refusal(err, text);
    return 0;
  }
  check_config(file);

  // A command line that gives a little of everything.
  ServerConfig cmd{};
  cmd.verbose = 0;
  cmd.idle_s = SERVER_DEFAULT_IDLE_S;
  cmd.config_file = PATH;
  cmd.directory = size > 0 ? data[0] % 100 : -1;
  ServerConsoleOption extra;
  extra.number = size > 1 ? data[1] : 0;
  extra.command = "sh";
  extra.name = "cmd";
  cmd.consoles.push_back(extra);
  ServerConfig all;
  if (server_config_merge(&file, &cmd, &all, &err) != 0) {
    FUZZ_CHECK(err.find('\n') == std::string::npos);
    FUZZ_CHECK(err.compare(0, strlen(PATH), PATH) == 0);
    return 0;
  }
  check_config(all);
  FUZZ_CHECK(all.consoles.size() == file.consoles.size() + 1);
  if (server_config_check(&all, &err) != 0) FUZZ_CHECK(err.compare(0, strlen(PATH), PATH) == 0);
  return 0;
}
