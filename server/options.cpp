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
  if (p == text || *p != ':' || number > SERVER_CONSOLE_MAX) return -1;
  if (p[1] == '\0') return -1;
  option->number = number;
  option->command = p + 1;
  return 0;
}

static ServerOptResult fail(std::string *err, const std::string &why) {
  *err = why;
  return SERVER_OPT_ERROR;
}

ServerOptResult server_parse_options(char **argv, ServerConfig *cfg,
                                     std::string *err) {
  cfg->verbose = 0;
  cfg->ifname.clear();
  cfg->consoles.clear();
  int e = 0;

  // The -c lookups come first: each takes the rest of its word as the value,
  // so letters inside a glued command (-c0:vi) cannot answer -v, -h or -V.
  std::vector<std::string> console_values;
  char *value = nullptr;
  while (opt_get(argv, 'c', "console", &value, &e) == 1) {
    console_values.push_back(value);
    free(value);
  }
  while (opt_get(argv, 'v', "verbose", nullptr, &e) == 1) cfg->verbose++;
  if (opt_get(argv, 'h', "help", nullptr, &e) == 1) return SERVER_OPT_HELP;
  if (opt_get(argv, 'V', "version", nullptr, &e) == 1) return SERVER_OPT_VERSION;

  for (const std::string &text : console_values) {
    ServerConsoleOption option;
    if (server_parse_console_option(text.c_str(), &option) != 0)
      return fail(err, "bad console '" + text +
                           "': expected N:COMMAND with N from 0 to 255");
    for (const ServerConsoleOption &known : cfg->consoles)
      if (known.number == option.number)
        return fail(err, "console " + std::to_string(option.number) +
                             " is offered twice");
    cfg->consoles.push_back(option);
  }
  if (e & (OPT_ERR_NOVALUE | OPT_ERR_TAKEN))
    return fail(err, "option -c needs a value N:COMMAND");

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
