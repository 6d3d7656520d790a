/*
 * Turns the configuration file's text into a ServerConfig, lays the command line over it and
 * checks the result. server_config_file_parse takes one line at a time: split cuts it into words,
 * item acts on the first word, and console lines go on to console_line. The first error ends the
 * parse, and fail puts the path and line number before the reason. Seen lives for one whole parse,
 * so that a repeated item can name its earlier line. server_config_merge needs the parsed file,
 * and server_config_check belongs after it, since a console or the interface may come from either
 * source.
 */
#include "server/core/config_file.h"

#include "server/core/quoted.h"

#include "server/core/options.h"
#include "wire/mac.h"

#include <net/if.h>

#include <cstring>
#include <vector>

namespace {

// One line on its way through: its number, its words, and where each word
// starts in the line (a program's command is the rest of the line).
struct Line {
  int number;
  std::string text;  // comment removed, trailing blanks too
  std::vector<std::string> words;
  std::vector<size_t> starts;
};

// The single-valued items, each given once: the line that gave it, 0 while
// none did.
struct Seen {
  // 0 can mean "not given" because the parser counts lines from 1.
  int interface = 0, verbose = 0, quiet = 0, timestamps = 0, idle = 0, log_dir = 0,
      directory = 0, workers = 0;
};

bool blank(char ch) { return ch == ' ' || ch == '\t'; }

// Cuts the comment (a '#' at the start of a word) and splits the words.
void split(Line *line) {
  // Appends to words and starts, so both must be empty on entry.
  std::string &t = line->text;
  // A '#' inside a word stays: "a#b" is one word, while "a #b" leaves "a". Shell quotes are not
  // looked at, so a blank and '#' within a quoted command start a comment too.
  for (size_t i = 0; i < t.size(); i++)
    if (t[i] == '#' && (i == 0 || blank(t[i - 1]))) {
      t.resize(i);
      break;
    }
  while (!t.empty() && (blank(t.back()) || t.back() == '\r')) t.pop_back();
  for (size_t i = 0; i < t.size();) {
    if (blank(t[i])) {
      i++;
      continue;
    }
    size_t end = i;
    while (end < t.size() && !blank(t[end])) end++;
    line->words.push_back(t.substr(i, end - i));
    // An offset into the text as already cut and trimmed; the text must not change after this.
    line->starts.push_back(i);
    i = end;
  }
}

int fail(const std::string &path, const Line &line, const std::string &why, std::string *err) {
  *err = path + ":" + std::to_string(line.number) + ": " + why;
  return -1;
}

// An item given once only: *at holds the line that gave it before.
bool once(int *at, const Line &line, std::string *why) {
  if (*at != 0) {
    *why = line.words[0] + " given twice (first on line " + std::to_string(*at) + ")";
    return false;
  }
  *at = line.number;
  return true;
}

// "console N [SETTINGS] program COMMAND" or "... serial DEVICE[,SETTINGS]".
int console_line(const Line &line, ServerConfig *cfg, std::string *why) {
  const char *end = nullptr;
  // With no second word the parser is not called and end stays null; the test below looks at
  // number first, so *end is not read then.
  const int number = line.words.size() < 2
                         ? -1
                         : server_parse_console_number(line.words[1].c_str(), &end);
  if (number < 0 || *end != '\0') {
    *why = "console needs a number from 0 to " + std::to_string(SERVER_CONSOLE_MAX);
    return -1;
  }
  const std::string label = "console " + std::to_string(number);
  for (const ServerConsoleOption &known : cfg->consoles)
    if (known.number == number) {
      *why = label + " given twice";
      return -1;
    }
  ServerConsoleOption option;
  option.number = number;
  // Kept so that server_config_merge can name this line when the command line gives the same
  // number.
  option.line = line.number;
  size_t k = 2;
  // The settings come first, so the kind is known only at their end: keep
  // is checked against it once it is.
  bool keep = false;
  // The first "program" or "serial" ends the settings; a later one is part of the command or
  // device text.
  for (; k < line.words.size(); k++) {
    const std::string &word = line.words[k];
    if (word == "program" || word == "serial") break;
    if (word == "keep") {
      keep = true;
      continue;
    }
    // Negative is a bad setting with its reason in *why, 0 a word that is no setting; anything
    // else was accepted into option.
    const int r = server_console_setting(word, &option, why);
    if (r < 0) {
      *why = label + ": " + *why;
      return -1;
    }
    if (r == 0) {
      *why = label + ": unknown word " + server_quoted(word) + " (expected name=NAME, keep, watch=, join=, take= or guests=, then program "
             "COMMAND or serial DEVICE)";
      return -1;
    }
  }
  if (k == line.words.size()) {
    *why = label + ": expected program COMMAND or serial DEVICE[,SETTINGS]";
    return -1;
  }
  if (line.words[k] == "program") {
    // Also guards starts[k + 1] below.
    if (k + 1 == line.words.size()) {
      *why = label + ": program needs a command";
      return -1;
    }
    option.kind = SERVER_CONSOLE_PROGRAM;
    option.keep = keep;
    // Cut from the line rather than joined from the words, so that runs of blanks survive: in
    // "console 1 program echo  a" the fourth word starts at 18, and the command is "echo  a" with
    // both blanks.
    option.command = line.text.substr(line.starts[k + 1]);
  } else {
    option.kind = SERVER_CONSOLE_SERIAL;
    // Called only for the reason it puts in *why, with the kind already set to serial; the line is
    // refused whatever it returns.
    if (keep) {
      (void)server_console_setting("keep", &option, why);
      *why = label + ": " + *why;
      return -1;
    }
    if (k + 2 != line.words.size()) {
      *why = label + ": serial takes one word, DEVICE[,SETTINGS]";
      return -1;
    }
    if (server_parse_serial_text(line.words[k + 1].c_str(), &option, why) != 0) {
      *why = label + ": " + *why;
      return -1;
    }
  }
  if (server_config_add_console(option, cfg, why) != 0) return -1;
  return 0;
}

// The item of one line into cfg. Returns 0, or -1 with *why.
int item(const Line &line, Seen *seen, ServerConfig *cfg, std::string *why) {
  // Needs at least one word; the parser skips empty lines before calling.
  const std::string &word = line.words[0];
  const size_t values = line.words.size() - 1;
  const std::string value = values > 0 ? line.words[1] : std::string();
  auto one_value = [&](const char *shape) {
    if (values == 1) return true;
    *why = word + " takes one value, " + shape;
    return false;
  };
  if (word == "console") return console_line(line, cfg, why);
  if (word == "verbose" || word == "quiet" || word == "timestamps") {
    if (values != 0) {
      *why = word + " takes no value";
      return -1;
    }
    int *at = word == "verbose" ? &seen->verbose : word == "quiet" ? &seen->quiet
                                                                   : &seen->timestamps;
    if (!once(at, line, why)) return -1;
    if (word == "verbose") cfg->verbose = 1;
    if (word == "quiet") cfg->quiet = 1;
    if (word == "timestamps") cfg->log_timestamps = 1;
    return 0;
  }
  if (word == "interface") {
    if (!one_value("the interface's name")) return -1;
    // IFNAMSIZ counts the terminating NUL, so a name of that length is already too long.
    if (value.size() >= IFNAMSIZ) {
      *why = "bad interface name " + server_quoted(value) + ": at most 15 characters";
      return -1;
    }
    if (!once(&seen->interface, line, why)) return -1;
    cfg->ifname = value;
    return 0;
  }
  if (word == "idle") {
    if (!one_value("SECONDS")) return -1;
    int idle = 0;
    if (server_parse_idle(value, &idle, why) != 0) return -1;
    if (!once(&seen->idle, line, why)) return -1;
    cfg->idle_s = idle;
    cfg->idle_given = true;
    return 0;
  }
  if (word == "log-dir") {
    if (!one_value("DIR")) return -1;
    if (!once(&seen->log_dir, line, why)) return -1;
    cfg->log_dir = value;
    return 0;
  }
  if (word == "directory") {
    if (!one_value("N")) return -1;
    int n = 0;
    if (server_parse_directory(value, &n, why) != 0) return -1;
    if (!once(&seen->directory, line, why)) return -1;
    // Sees only the consoles on earlier lines; server_config_merge compares again over the full
    // list.
    for (const ServerConsoleOption &known : cfg->consoles)
      if (known.number == n) {
        *why = "console " + value + " is the directory console";
        return -1;
      }
    cfg->directory = n;
    return 0;
  }
  if (word == "workers") {
    if (!one_value("N")) return -1;
    int n = 0;
    if (server_parse_workers(value, &n, why) != 0) return -1;
    if (!once(&seen->workers, line, why)) return -1;
    cfg->workers = n;
    return 0;
  }
  // Sharing for every console whose line gives none of its own: "watch
  // any", "join 02:00:00:00:00:0a+02:00:00:00:00:0b", "guests 4".
  if (word == "watch" || word == "join" || word == "take" || word == "guests") {
    if (!one_value(word == "guests" ? "N" : "any or addresses joined by +")) return -1;
    // Rebuilt as the name=value form, "guests 4" becoming "guests=4". Only 1 counts as accepted.
    return share_parse_setting(word + "=" + value, &cfg->share_defaults, why) == 1 ? 0 : -1;
  }
  if (word == "allow") {
    if (values == 0) {
      *why = "allow needs one station address or more";
      return -1;
    }
    for (size_t i = 1; i < line.words.size(); i++) {
      ServerMac mac;
      if (server_parse_station(line.words[i], &mac, why) != 0) return -1;
      // Several allow lines add up, so this item has no entry in Seen.
      cfg->allowed.push_back(mac);
    }
    return 0;
  }
  *why = "unknown word " + server_quoted(word);
  return -1;
}

}  // namespace

int server_config_file_parse(const std::string &path, const std::string &text,
                             ServerConfig *cfg, std::string *err) {
  *cfg = ServerConfig{};
  // The cleared value, 0, would mean that an idle owner is never replaced.
  cfg->idle_s = SERVER_DEFAULT_IDLE_S;
  cfg->verbose = 0;
  Seen seen;
  Line line;
  line.number = 0;
  // "<=" lets a last line without a newline through; text ending in a newline gives one more,
  // empty line, which is skipped. For "a\nb" at goes 0, 2, 4 and stops, the size being 3.
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    line.number++;
    line.text.assign(text, at, end - at);
    line.words.clear();
    line.starts.clear();
    at = end + 1;
    // Words are passed on as C strings, which would end at a NUL and hide the rest.
    if (line.text.find('\0') != std::string::npos)
      return fail(path, line, "a NUL byte: not a text file", err);
    split(&line);
    if (line.words.empty()) continue;
    std::string why;
    if (item(line, &seen, cfg, &why) != 0) return fail(path, line, why, err);
  }
  return 0;
}

// *out is written only on success. Consoles and allowed stations of both sources add up; single
// values given on the command line win.
int server_config_merge(const ServerConfig *file, const ServerConfig *cmdline,
                        ServerConfig *out, std::string *err) {
  const std::string &path = cmdline->config_file;
  ServerConfig all = *file;
  all.config_file = path;
  // Console 0 is a valid directory, so -1 marks "not given"; for workers 0 does.
  if (cmdline->directory >= 0) all.directory = cmdline->directory;
  if (cmdline->workers > 0) all.workers = cmdline->workers;
  for (const ServerConsoleOption &option : cmdline->consoles) {
    std::string why;
    // Searches the file's consoles, not the merged list, so that the line reported is one in the
    // file.
    for (const ServerConsoleOption &known : file->consoles)
      if (known.number == option.number) {
        *err = path + ":" + std::to_string(known.line) + ": console " +
               std::to_string(option.number) + " is given on the command line too";
        return -1;
      }
    if (server_config_add_console(option, &all, &why) != 0) {
      *err = path + ": " + why + " (in the file and on the command line)";
      return -1;
    }
  }
  // Repeated here because the directory and the console may come from different sources. Without a
  // directory, -1 matches no console.
  for (const ServerConsoleOption &known : all.consoles)
    if (known.number == all.directory) {
      *err = path + ": console " + std::to_string(known.number) + " is the directory console";
      return -1;
    }
  // An empty list serves every station, so a single -a restricts a server whose file has no allow
  // line.
  all.allowed.insert(all.allowed.end(), cmdline->allowed.begin(), cmdline->allowed.end());
  // Replaces rather than adds: verbose in the file with two -v gives 2.
  if (cmdline->verbose > 0) all.verbose = cmdline->verbose;
  all.quiet = all.quiet || cmdline->quiet;
  all.log_timestamps = all.log_timestamps || cmdline->log_timestamps;
  // Tested by flag, not value, since an idle time of 0 is a real setting.
  if (cmdline->idle_given) {
    all.idle_s = cmdline->idle_s;
    all.idle_given = true;
  }
  if (!cmdline->log_dir.empty()) all.log_dir = cmdline->log_dir;
  if (!cmdline->ifname.empty()) all.ifname = cmdline->ifname;
  *out = all;
  return 0;
}

// Reports only the first thing found wanting, and leaves *err alone when it returns 0.
int server_config_check(const ServerConfig *cfg, std::string *err) {
  const std::string &path = cfg->config_file;
  if (cfg->consoles.empty())
    *err = path + ": no console offered: give a console line, or -c or -s";
  else if (cfg->ifname.empty())
    *err = path + ": no interface given: give an interface line, or DEV";
  else if (cfg->log_timestamps && cfg->log_dir.empty())
    *err = path + ": timestamps need a log directory (log-dir DIR or -l DIR)";
  else
    return 0;
  return -1;
}
