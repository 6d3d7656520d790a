#include "server/core/options.h"

#include "server/core/quoted.h"

#include "optscan/optscan.h"
#include "wire/mac.h"

#include <net/if.h>

#include <cstdlib>
#include <cstring>

bool server_name_check(const std::string &name, std::string *why) {
  bool letter = false;
  for (char ch : name) {
    const bool alpha = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
    const bool digit = ch >= '0' && ch <= '9';
    letter = letter || alpha;
    if (!alpha && !digit && ch != '.' && ch != '_' && ch != '-') {
      *why = "bad name " + server_quoted(name) + ": letters, digits, '.', '_' and '-' only";
      return false;
    }
  }
  if (name.empty() || name.size() > SERVER_NAME_MAX) {
    *why = "bad name " + server_quoted(name) + ": 1 to " + std::to_string(SERVER_NAME_MAX) + " characters";
    return false;
  }
  if (name[0] == '.' || name[0] == '_' || name[0] == '-') {
    *why = "bad name " + server_quoted(name) + ": it begins with a letter or a digit";
    return false;
  }
  if (!letter) {
    *why = "bad name " + server_quoted(name) + ": it holds a letter (a number alone reads as a console number)";
    return false;
  }
  return true;
}

int server_parse_station(const std::string &text, ServerMac *mac, std::string *why) {
  if (server_parse_mac(text.c_str(), mac->bytes) != 0) {
    *why = "bad station address " + server_quoted(text) +
           ": expected six hexadecimal groups like 02:00:00:00:00:01";
    return -1;
  }
  if (!mac_names_one_station(mac->bytes)) {
    *why = "station address " + server_quoted(text) + " is a group address: no station sends from one";
    return -1;
  }
  return 0;
}

// A whole number from `least` to `most`, or a line naming what it is for
// and what it expects.
static int parse_bounded(const std::string &text, int least, int most, const char *what,
                         const char *expected, int *out, std::string *why) {
  const int n = server_parse_count(text.c_str(), most);
  if (n < least) {
    *why = std::string("bad ") + what + " " + server_quoted(text) + ": expected " + expected +
           " from " + std::to_string(least) + " to " + std::to_string(most);
    return -1;
  }
  *out = n;
  return 0;
}

int server_parse_idle(const std::string &text, int *seconds, std::string *why) {
  return parse_bounded(text, 0, SERVER_IDLE_MAX_S, "idle time", "seconds", seconds, why);
}

int server_parse_directory(const std::string &text, int *number, std::string *why) {
  return parse_bounded(text, 0, SERVER_DIRECTORY_MAX, "directory console", "N", number, why);
}

int server_parse_workers(const std::string &text, int *count, std::string *why) {
  return parse_bounded(text, 1, SERVER_WORKERS_MAX, "number of workers", "N", count, why);
}

int server_console_setting(const std::string &word, ServerConsoleOption *option,
                           std::string *why) {
  if (word == "keep") {
    if (option->kind == SERVER_CONSOLE_SERIAL) {
      *why = "keep is a setting of a program console: a serial line has no program to keep";
      return -1;
    }
    option->keep = true;
    return 1;
  }
  if (word.compare(0, 5, "name=") == 0) {
    if (!option->name.empty()) {
      *why = "name= is given twice";
      return -1;
    }
    const std::string name = word.substr(5);
    if (!server_name_check(name, why)) return -1;
    option->name = name;
    return 1;
  }
  return share_parse_setting(word, &option->share, why);
}

// The length of a station address list at p ("any", or addresses joined by
// '+'), each address six groups of one or two hexadecimal digits: the
// colon behind the last group is the one that ends a -c console's settings.
static size_t who_length(const char *p) {
  if (strncmp(p, "any", 3) == 0) return 3;
  const char *q = p;
  for (;;) {
    for (int group = 0; group < 6; group++) {
      if (group > 0 && *q++ != ':') return 0;
      int digits = 0;
      while (digits < 2 && mac_hex_digit(*q) >= 0) q++, digits++;
      if (digits == 0) return 0;
    }
    if (*q != '+') return static_cast<size_t>(q - p);
    q++;
  }
}

// One setting of a -c console, from p up to the comma or colon behind it:
// its length. The value of watch=, join= and take= holds colons of its own.
static size_t setting_length(const char *p) {
  for (const char *key : {"watch=", "join=", "take="}) {
    const size_t k = strlen(key);
    if (strncmp(p, key, k) != 0) continue;
    const size_t who = who_length(p + k);
    if (who > 0 && (p[k + who] == ',' || p[k + who] == ':')) return k + who;
  }
  return strcspn(p, ",:");
}

int server_parse_console_number(const char *text, const char **end) {
  int number = 0;
  const char *p = text;
  // At most three digits keeps the number from overflowing before the check.
  for (int digits = 0; *p >= '0' && *p <= '9'; p++, digits++) {
    if (digits == 3) return -1;
    number = number * 10 + (*p - '0');
  }
  if (p == text || number > SERVER_CONSOLE_MAX) return -1;
  *end = p;
  return number;
}

int server_parse_console_option(const char *text, ServerConsoleOption *option,
                                std::string *why) {
  why->clear();
  const char *p = nullptr;
  const int number = server_parse_console_number(text, &p);
  if (number < 0) return -1;
  ServerConsoleOption got;
  got.number = number;
  // The settings, if any, run from the comma after the number to the colon
  // that ends them (the first one outside an address); the command is
  // everything after that colon.
  while (*p == ',') {
    const size_t n = setting_length(++p);
    const std::string word(p, n);
    p += n;
    const int r = server_console_setting(word, &got, why);
    if (r <= 0) return -1;
  }
  if (*p != ':' || p[1] == '\0') return -1;
  got.command = p + 1;
  *option = got;
  return 0;
}

int server_parse_mac(const char *text, uint8_t mac[6]) { return mac_parse(text, mac); }

int server_parse_count(const char *text, int max) {
  long value = 0;
  const char *p = text;
  for (; *p >= '0' && *p <= '9'; p++) {
    value = value * 10 + (*p - '0');
    if (value > max) return -1;
  }
  return p == text || *p != '\0' ? -1 : static_cast<int>(value);
}

int server_parse_serial_text(const char *text, ServerConsoleOption *option,
                             std::string *err) {
  // The console's own settings (name=) may stand among the line's: they are
  // taken out, the rest is the device's. A comma inside a value is written
  // \x2c, so every comma ends a word.
  std::string device_text;
  const char *p = text;
  const char *comma = strchr(p, ',');
  device_text.assign(p, comma == nullptr ? strlen(p) : static_cast<size_t>(comma - p));
  while (comma != nullptr) {
    p = comma + 1;
    comma = strchr(p, ',');
    const std::string word(p, comma == nullptr ? strlen(p) : static_cast<size_t>(comma - p));
    const int r = server_console_setting(word, option, err);
    if (r < 0) return -1;
    if (r == 0) device_text += "," + word;
  }
  if (serial_parse_device(device_text.c_str(), &option->device, &option->serial, err) != 0)
    return -1;
  option->command = device_text;
  return 0;
}

int server_parse_serial_option(const char *text, ServerConsoleOption *option,
                               std::string *err) {
  const char *p = nullptr;
  const int number = server_parse_console_number(text, &p);
  if (number < 0 || *p != ':' || p[1] == '\0') {
    *err = "expected N:DEVICE[,SETTINGS] with N from 0 to 255";
    return -1;
  }
  ServerConsoleOption got;
  got.number = number;
  got.kind = SERVER_CONSOLE_SERIAL;
  if (server_parse_serial_text(p + 1, &got, err) != 0) return -1;
  *option = got;
  return 0;
}

// The options that take a value, by letter and long name, and what the
// value looks like (for the message when it is missing).
struct ValueOption {
  char letter;
  const char *name;
  const char *shape;
};
static const ValueOption VALUE_OPTIONS[] = {
    {'c', "console", "N:COMMAND"}, {'s', "serial", "N:DEVICE[,SETTINGS]"},
    {'l', "log-dir", "DIR"},       {'a', "allow", "MAC"},
    {'i', "idle", "SECONDS"},      {'d', "directory", "N"},
    {'f', "config", "FILE"},       {'j', "workers", "N"}};
constexpr int VALUE_OPTION_COUNT = sizeof VALUE_OPTIONS / sizeof VALUE_OPTIONS[0];
static const char VALUE_LETTERS[] = "cslaidfj";

// Which value option the command line gives first: the earliest letter of
// one in a short-option word, or, when none is left, a long name. The
// scanner finds a letter anywhere in a word, so taking them in order keeps a
// glued value (-s0:/dev/serial/..., -l/var/log/consoles) from answering
// another letter's lookup. Returns the index in VALUE_OPTIONS, or -1.
static int next_value_option(char **argv, bool *by_letter) {
  for (int i = 1; argv[i] != nullptr && strcmp(argv[i], "--") != 0; i++) {
    const char *word = argv[i];
    if (word[0] != '-' || word[1] == '\0' || word[1] == '-') continue;
    const char *hit = strpbrk(word + 1, VALUE_LETTERS);
    if (hit == nullptr) continue;
    *by_letter = true;
    for (int k = 0; k < VALUE_OPTION_COUNT; k++)
      if (VALUE_OPTIONS[k].letter == *hit) return k;
  }
  *by_letter = false;
  for (int k = 0; k < VALUE_OPTION_COUNT; k++)
    for (int i = 1; argv[i] != nullptr && strcmp(argv[i], "--") != 0; i++) {
      const size_t len = strlen(VALUE_OPTIONS[k].name);
      if (strncmp(argv[i], "--", 2) == 0 && strncmp(argv[i] + 2, VALUE_OPTIONS[k].name, len) == 0 &&
          (argv[i][2 + len] == '\0' || argv[i][2 + len] == '='))
        return k;
    }
  return -1;
}

static int refuse(std::string *err, const std::string &why) {
  *err = why;
  return -1;
}

struct GivenValue {
  char letter;
  std::string text;
};

int server_config_add_console(const ServerConsoleOption &option, ServerConfig *cfg,
                              std::string *why) {
  for (const ServerConsoleOption &known : cfg->consoles) {
    if (known.number == option.number) {
      *why = "console " + std::to_string(option.number) + " is offered twice";
      return -1;
    }
    if (option.kind == SERVER_CONSOLE_SERIAL && known.kind == SERVER_CONSOLE_SERIAL &&
        known.device == option.device) {
      *why = "device " + option.device + " is offered twice";
      return -1;
    }
    if (!option.name.empty() && known.name == option.name) {
      *why = "name " + option.name + " is given to console " + std::to_string(known.number) +
             " already";
      return -1;
    }
  }
  if (cfg->directory == option.number) {
    *why = "console " + std::to_string(option.number) + " is the directory console";
    return -1;
  }
  cfg->consoles.push_back(option);
  return 0;
}

// A program console given a setting of the serial line, such as break=
// (N,break=...:COMMAND): said so in *why.
static bool serial_only_setting(const std::string &text, std::string *why) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  for (const char *key : {"break=", "ready=", "settle=", "logout=", "dtr"}) {
    if (text.compare(comma + 1, strlen(key), key) != 0) continue;
    *why = std::string(key) + " is a setting of a serial line (-s N:DEVICE,SETTINGS): a "
           "program console has none";
    return true;
  }
  return false;
}

// Checks one value option's value into cfg. Returns 0, or -1 with *err set.
static int apply_value(const GivenValue &given, ServerConfig *cfg, std::string *err) {
  const std::string &text = given.text;
  ServerConsoleOption option;
  std::string why;
  switch (given.letter) {
    case 'l':
      if (!cfg->log_dir.empty()) return refuse(err, "option -l is given twice");
      if (text.empty()) return refuse(err, "option -l needs a directory");
      cfg->log_dir = text;
      return 0;
    case 'a': {
      ServerMac mac;
      if (server_parse_station(text, &mac, &why) != 0) return refuse(err, why);
      cfg->allowed.push_back(mac);
      return 0;
    }
    case 'i':
      if (server_parse_idle(text, &cfg->idle_s, &why) != 0) return refuse(err, why);
      cfg->idle_given = true;
      return 0;
    case 'd':
      if (cfg->directory >= 0) return refuse(err, "option -d is given twice");
      if (server_parse_directory(text, &cfg->directory, &why) != 0) return refuse(err, why);
      for (const ServerConsoleOption &known : cfg->consoles)
        if (known.number == cfg->directory)
          return refuse(err, "console " + text + " is the directory console");
      return 0;
    case 'j':
      if (cfg->workers > 0) return refuse(err, "option -j is given twice");
      if (server_parse_workers(text, &cfg->workers, &why) != 0) return refuse(err, why);
      return 0;
    case 'f':
      if (!cfg->config_file.empty()) return refuse(err, "option -f is given twice");
      if (text.empty()) return refuse(err, "option -f needs a file");
      cfg->config_file = text;
      return 0;
    case 'c':
      if (server_parse_console_option(text.c_str(), &option, &why) == 0) break;
      if (!why.empty() || serial_only_setting(text, &why))
        return refuse(err, "bad console " + server_quoted(text) + ": " + why);
      return refuse(err, "bad console " + server_quoted(text) +
                    ": expected N[,SETTINGS]:COMMAND (settings keep, name=NAME, watch=, join=, take=, guests=) with N from 0 "
                    "to 255");
    default:  // 's'
      if (server_parse_serial_option(text.c_str(), &option, &why) != 0)
        return refuse(err, "bad serial console " + server_quoted(text) + ": " + why);
      break;
  }
  if (server_config_add_console(option, cfg, &why) != 0) return refuse(err, why);
  return 0;
}

static ServerOptResult fail(std::string *err, const std::string &why) {
  *err = why;
  return SERVER_OPT_ERROR;
}

static void clear_config(ServerConfig *cfg) {
  cfg->verbose = 0;
  cfg->idle_s = SERVER_DEFAULT_IDLE_S;
  cfg->allowed.clear();
  cfg->ifname.clear();
  cfg->consoles.clear();
  cfg->log_dir.clear();
  cfg->log_timestamps = 0;
  cfg->quiet = 0;
  cfg->directory = -1;
  cfg->workers = 0;
  cfg->config_file.clear();
  cfg->idle_given = false;
}

// Takes the value options out of argv, in command-line order: each takes
// the rest of its word as the value, so letters inside a glued value
// (-c0:vi) cannot answer -v, -h or -V. Their values are not checked here.
// Returns 0, or -1 with *err set when one has no value.
static int take_value_options(char **argv, std::vector<GivenValue> *given, int *e,
                              std::string *err) {
  bool by_letter = false;
  for (int k; (k = next_value_option(argv, &by_letter)) >= 0;) {
    const ValueOption &which = VALUE_OPTIONS[k];
    char *value = nullptr;
    if (opt_get(argv, by_letter ? which.letter : 0, by_letter ? nullptr : which.name, &value,
                e) != 1)
      return refuse(err, std::string("option -") + which.letter + " needs a value " +
                             which.shape);
    given->push_back(GivenValue{which.letter, value});
    free(value);
  }
  return 0;
}

// What is left once every option is taken: the interface, alone, and a
// configuration that offers something.
static ServerOptResult check_words(char **argv, int *e, ServerConfig *cfg,
                                   std::string *err) {
  int argc = opt_finish(argv, e);
  if (*e != 0) {
    for (int i = 1; i < argc; i++)
      if (argv[i][0] == '-' && argv[i][1] != '\0')
        return fail(err, std::string("unknown option ") + argv[i]);
    return fail(err, "syntax error in arguments");
  }
  // With -f the file may give the consoles and the interface: checked once
  // it is read (server_config_check).
  const bool file = !cfg->config_file.empty();
  if (cfg->consoles.empty() && !file)
    return fail(err,
                "no console offered: give at least one -c N:COMMAND or -s N:DEVICE");
  if (cfg->log_timestamps && cfg->log_dir.empty() && !file)
    return fail(err, "option -T needs -l DIR");
  if (argc < 2 && file) return SERVER_OPT_RUN;
  if (argc < 2) return fail(err, "no interface given");
  if (argc > 2)
    return fail(err, "one interface expected, got " + server_quoted(argv[1]) + " and " +
                         server_quoted(argv[2]));
  if (argv[1][0] == '\0' || strlen(argv[1]) >= IFNAMSIZ)
    return fail(err, "bad interface name " + server_quoted(argv[1]));
  cfg->ifname = argv[1];
  return SERVER_OPT_RUN;
}

ServerOptResult server_parse_options(char **argv, ServerConfig *cfg,
                                     std::string *err) {
  clear_config(cfg);
  int e = 0;
  // The values are checked only after help and version, which win over any
  // error in them.
  std::vector<GivenValue> given;
  if (take_value_options(argv, &given, &e, err) != 0) return SERVER_OPT_ERROR;

  while (opt_get(argv, 'v', "verbose", nullptr, &e) == 1) cfg->verbose++;
  while (opt_get(argv, 'T', "timestamps", nullptr, &e) == 1) cfg->log_timestamps = 1;
  while (opt_get(argv, 'q', "quiet", nullptr, &e) == 1) cfg->quiet = 1;
  if (opt_get(argv, 'h', "help", nullptr, &e) == 1) return SERVER_OPT_HELP;
  if (opt_get(argv, 'V', "version", nullptr, &e) == 1) return SERVER_OPT_VERSION;

  for (const GivenValue &one : given)
    if (apply_value(one, cfg, err) != 0) return SERVER_OPT_ERROR;
  return check_words(argv, &e, cfg, err);
}
