#include "client/options.h"

#include "client/config.h"
#include "client/escape.h"
#include "client/until.h"
#include "optscan/optscan.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The value of the option with this letter and long name, or null when it
// was not given. A missing value ends the process.
static char *take_value(char **argv, int letter, const char *name, const char *what, int *err) {
  char *value = nullptr;
  if (opt_get(argv, letter, name, &value, err) == 1) return value;
  if (*err & (OPT_ERR_NOVALUE | OPT_ERR_TAKEN)) {
    fprintf(stderr, "brantel: option -%c/--%s needs a value: %s\n", letter, name, what);
    exit(2);
  }
  return nullptr;
}

[[noreturn]] static void bad_value(int letter, const char *name, const char *value,
                                   const char *expected) {
  std::string shown;
  for (const char *p = value; *p != '\0'; p++) {
    const unsigned char c = static_cast<unsigned char>(*p);
    char esc[5];
    snprintf(esc, sizeof esc, "\\x%02x", c);
    shown += c >= 0x20 && c != 0x7f ? std::string(1, *p) : std::string(esc);
  }
  fprintf(stderr, "brantel: bad value for -%c/--%s: '%s' (%s)\n", letter, name, shown.c_str(),
          expected);
  exit(2);
}

void options_read(char **argv, int *err) {
  // Those with a value first: a value glued to its letter (-c200) must not
  // answer the lookup of a letter without one.
  if (char *v = take_value(argv, 'c', "console", "N", err)) {
    if (config_parse_console(v, &g_config.console_number) != 0)
      bad_value('c', "console", v, "a console number from 0 to 255");
    g_config.console_option = 1;
    free(v);
  }
  if (char *v = take_value(argv, 'e', "escape", "KEY", err)) {
    g_config.escape_key = escape_parse_key(v);
    if (g_config.escape_key < 0)
      bad_value('e', "escape", v, "a control key as ^T or 0x14, not CR, LF or CTRL-]");
    free(v);
  }
  // The log's path is kept as given, for the whole run.
  if (char *v = take_value(argv, 'l', "log", "FILE", err)) {
    if (*v == '\0') bad_value('l', "log", v, "a file name");
    g_config.log_path = v;
  }
  if (char *v = take_value(argv, 'u', "until", "STRING", err)) {
    std::string text, why;
    if (until_parse(v, &text, &why) != 0) bad_value('u', "until", v, why.c_str());
    // Kept for the whole run, like the rest of g_config.
    char *kept = static_cast<char *>(malloc(text.size()));
    if (kept == nullptr) {
      fputs("brantel: out of memory\n", stderr);
      exit(1);
    }
    memcpy(kept, text.data(), text.size());
    g_config.until = kept;
    g_config.until_len = text.size();
    free(v);
  }
  if (opt_get(argv, 'T', "timestamps", nullptr, err)) g_config.log_timestamps = 1;
}

std::string options_conflict(const ClientConfig *cfg) {
  if (cfg->log_timestamps && cfg->log_path == nullptr)
    return "-T/--timestamps needs -l FILE: it stamps the session log's lines";
  if (cfg->until == nullptr) return "";
  if (cfg->wait_ms == 0) return "-u/--until needs -w SECONDS: the time it waits at most";
  if (cfg->scan_mode) return "-u/--until ends a connection, not a scan";
  return "";
}
