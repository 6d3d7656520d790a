#include "server/options.h"

#include "optscan/optscan.h"

#include <net/if.h>

#include <cstdlib>
#include <cstring>

int server_parse_console_option(const char *text, ServerConsoleOption *option) {
  int number = 0;
  const char *p = text;
  // At most three digits keeps the number from overflowing before the check.
  for (int digits = 0; *p >= '0' && *p <= '9'; p++, digits++) {
    if (digits == 3) return -1;
    number = number * 10 + (*p - '0');
  }
  if (p == text || number > SERVER_CONSOLE_MAX) return -1;
  bool keep = false;
  if (strncmp(p, ",keep", 5) == 0) {
    keep = true;
    p += 5;
  }
  if (*p != ':' || p[1] == '\0') return -1;
  option->number = number;
  option->command = p + 1;
  option->keep = keep;
  return 0;
}

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int server_parse_mac(const char *text, uint8_t mac[6]) {
  const char *p = text;
  for (int i = 0; i < 6; i++) {
    if (i > 0 && *p++ != ':') return -1;
    int value = 0, digits = 0;
    for (int d; digits < 3 && (d = hex_digit(*p)) >= 0; p++, digits++)
      value = value * 16 + d;
    if (digits == 0 || digits > 2) return -1;
    mac[i] = static_cast<uint8_t>(value);
  }
  return *p == '\0' ? 0 : -1;
}

// Reads a whole decimal number from 0 to max; -1 for anything else.
static int parse_count(const char *text, int max) {
  long value = 0;
  const char *p = text;
  for (; *p >= '0' && *p <= '9'; p++) {
    value = value * 10 + (*p - '0');
    if (value > max) return -1;
  }
  return p == text || *p != '\0' ? -1 : static_cast<int>(value);
}

static ServerOptResult fail(std::string *err, const std::string &why) {
  *err = why;
  return SERVER_OPT_ERROR;
}

ServerOptResult server_parse_options(char **argv, ServerConfig *cfg,
                                     std::string *err) {
  cfg->verbose = 0;
  cfg->idle_s = SERVER_DEFAULT_IDLE_S;
  cfg->allowed.clear();
  cfg->ifname.clear();
  cfg->consoles.clear();
  int e = 0;

  // The value lookups come first: each takes the rest of its word as the
  // value, so letters inside a glued value (-c0:vi) cannot answer -v, -h or
  // -V. The values are checked only after help and version, which win over
  // any error in them.
  std::vector<std::string> console_values, allow_values, idle_values;
  char *value = nullptr;
  while (opt_get(argv, 'c', "console", &value, &e) == 1) {
    console_values.push_back(value);
    free(value);
  }
  if (e & (OPT_ERR_NOVALUE | OPT_ERR_TAKEN)) return fail(err, "option -c needs a value N:COMMAND");
  while (opt_get(argv, 'a', "allow", &value, &e) == 1) {
    allow_values.push_back(value);
    free(value);
  }
  if (e & (OPT_ERR_NOVALUE | OPT_ERR_TAKEN)) return fail(err, "option -a needs a value MAC");
  while (opt_get(argv, 'i', "idle", &value, &e) == 1) {
    idle_values.push_back(value);
    free(value);
  }
  if (e & (OPT_ERR_NOVALUE | OPT_ERR_TAKEN)) return fail(err, "option -i needs a value SECONDS");
  while (opt_get(argv, 'v', "verbose", nullptr, &e) == 1) cfg->verbose++;
  if (opt_get(argv, 'h', "help", nullptr, &e) == 1) return SERVER_OPT_HELP;
  if (opt_get(argv, 'V', "version", nullptr, &e) == 1) return SERVER_OPT_VERSION;

  for (const std::string &text : console_values) {
    ServerConsoleOption option;
    if (server_parse_console_option(text.c_str(), &option) != 0)
      return fail(err, "bad console '" + text +
                           "': expected N:COMMAND or N,keep:COMMAND with N from 0 to 255");
    for (const ServerConsoleOption &known : cfg->consoles)
      if (known.number == option.number)
        return fail(err, "console " + std::to_string(option.number) +
                             " is offered twice");
    cfg->consoles.push_back(option);
  }
  for (const std::string &text : allow_values) {
    ServerMac mac;
    if (server_parse_mac(text.c_str(), mac.bytes) != 0)
      return fail(err, "bad station address '" + text +
                           "': expected six hexadecimal groups like 02:00:00:00:00:01");
    if (mac.bytes[0] & 1)
      return fail(err, "station address '" + text +
                           "' is a group address: no station sends from one");
    cfg->allowed.push_back(mac);
  }
  for (const std::string &text : idle_values) {
    cfg->idle_s = parse_count(text.c_str(), SERVER_IDLE_MAX_S);
    if (cfg->idle_s < 0)
      return fail(err, "bad idle time '" + text + "': expected seconds from 0 to " +
                           std::to_string(SERVER_IDLE_MAX_S));
  }

  int argc = opt_finish(argv, &e);
  if (e != 0) {
    for (int i = 1; i < argc; i++)
      if (argv[i][0] == '-' && argv[i][1] != '\0')
        return fail(err, std::string("unknown option ") + argv[i]);
    return fail(err, "syntax error in arguments");
  }
  if (cfg->consoles.empty())
    return fail(err, "no console offered: give at least one -c N:COMMAND");
  if (argc < 2) return fail(err, "no interface given");
  if (argc > 2)
    return fail(err, std::string("one interface expected, got '") + argv[1] +
                         "' and '" + argv[2] + "'");
  if (argv[1][0] == '\0' || strlen(argv[1]) >= IFNAMSIZ)
    return fail(err, std::string("bad interface name '") + argv[1] + "'");
  cfg->ifname = argv[1];
  return SERVER_OPT_RUN;
}
