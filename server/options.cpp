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

int server_parse_serial_option(const char *text, ServerConsoleOption *option,
                               std::string *err) {
  ServerConsoleOption got;
  if (server_parse_console_option(text, &got) != 0) {
    *err = "expected N:DEVICE[,SETTINGS] with N from 0 to 255";
    return -1;
  }
  if (serial_parse_device(got.command.c_str(), &got.device, &got.serial, err) != 0) return -1;
  got.kind = SERVER_CONSOLE_SERIAL;
  *option = got;
  return 0;
}

// The options that take a value, by letter and long name.
struct ValueOption {
  char letter;
  const char *name;
};
static const ValueOption VALUE_OPTIONS[] = {
    {'c', "console"}, {'s', "serial"}, {'l', "log-dir"}};

// Which value option the command line gives first: the earliest letter of
// one in a short-option word, or, when none is left, a long name. The
// scanner finds a letter anywhere in a word, so taking them in order keeps a
// glued value (-s0:/dev/serial/..., -l/var/log/consoles) from answering
// another letter's lookup. Returns the index in VALUE_OPTIONS, or -1.
static int next_value_option(char **argv, bool *by_letter) {
  for (int i = 1; argv[i] != nullptr && strcmp(argv[i], "--") != 0; i++) {
    const char *word = argv[i];
    if (word[0] != '-' || word[1] == '\0' || word[1] == '-') continue;
    const char *hit = strpbrk(word + 1, "csl");
    if (hit == nullptr) continue;
    *by_letter = true;
    for (int k = 0; k < 3; k++)
      if (VALUE_OPTIONS[k].letter == *hit) return k;
  }
  *by_letter = false;
  for (int k = 0; k < 3; k++)
    for (int i = 1; argv[i] != nullptr && strcmp(argv[i], "--") != 0; i++) {
      const size_t len = strlen(VALUE_OPTIONS[k].name);
      if (strncmp(argv[i], "--", 2) == 0 && strncmp(argv[i] + 2, VALUE_OPTIONS[k].name, len) == 0 &&
          (argv[i][2 + len] == '\0' || argv[i][2 + len] == '='))
        return k;
    }
  return -1;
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
  cfg->log_dir.clear();
  cfg->log_timestamps = 0;
  int e = 0;

  // The value options come first, in command-line order: each takes the rest
  // of its word as the value, so letters inside a glued command (-c0:vi)
  // cannot answer -v or -h.
  bool by_letter = false;
  for (int k; (k = next_value_option(argv, &by_letter)) >= 0;) {
    const ValueOption &which = VALUE_OPTIONS[k];
    char *value = nullptr;
    if (opt_get(argv, by_letter ? which.letter : 0, by_letter ? nullptr : which.name, &value,
                &e) != 1)
      return fail(err, std::string("option -") + which.letter + " needs a value");
    std::string text = value;
    free(value);
    ServerConsoleOption option;
    std::string why;
    if (which.letter == 'l') {
      if (!cfg->log_dir.empty()) return fail(err, "option -l is given twice");
      if (text.empty()) return fail(err, "option -l needs a directory");
      cfg->log_dir = text;
      continue;
    }
    if (which.letter == 'c' && server_parse_console_option(text.c_str(), &option) != 0)
      return fail(err, "bad console '" + text +
                           "': expected N:COMMAND with N from 0 to 255");
    if (which.letter == 's' && server_parse_serial_option(text.c_str(), &option, &why) != 0)
      return fail(err, "bad serial console '" + text + "': " + why);
    for (const ServerConsoleOption &known : cfg->consoles) {
      if (known.number == option.number)
        return fail(err, "console " + std::to_string(option.number) +
                             " is offered twice");
      if (option.kind == SERVER_CONSOLE_SERIAL && known.kind == SERVER_CONSOLE_SERIAL &&
          known.device == option.device)
        return fail(err, "device " + option.device + " is offered twice");
    }
    cfg->consoles.push_back(option);
  }

  while (opt_get(argv, 'v', "verbose", nullptr, &e) == 1) cfg->verbose++;
  while (opt_get(argv, 'T', "timestamps", nullptr, &e) == 1) cfg->log_timestamps = 1;
  if (opt_get(argv, 'h', "help", nullptr, &e) == 1) return SERVER_OPT_HELP;

  int argc = opt_finish(argv, &e);
  if (e != 0) {
    for (int i = 1; i < argc; i++)
      if (argv[i][0] == '-' && argv[i][1] != '\0')
        return fail(err, std::string("unknown option ") + argv[i]);
    return fail(err, "syntax error in arguments");
  }
  if (cfg->consoles.empty())
    return fail(err,
                "no console offered: give at least one -c N:COMMAND or -s N:DEVICE");
  if (cfg->log_timestamps && cfg->log_dir.empty())
    return fail(err, "option -T needs -l DIR");
  if (argc < 2) return fail(err, "no interface given");
  if (argc > 2)
    return fail(err, std::string("one interface expected, got '") + argv[1] +
                         "' and '" + argv[2] + "'");
  if (argv[1][0] == '\0' || strlen(argv[1]) >= IFNAMSIZ)
    return fail(err, std::string("bad interface name '") + argv[1] + "'");
  cfg->ifname = argv[1];
  return SERVER_OPT_RUN;
}
