#include "client/options.h"

#include "client/config.h"
#include "client/escape.h"
#include "optscan/optscan.h"

#include <cstdio>
#include <cstdlib>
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
}
