// The reading of the positional words (config_apply_words), of a
// destination address (config_parse_mac) and of a -w value
// (config_parse_wait) on random words, checked against what the words ask
// for: the first word of each kind wins, every "scan" and "debug" word gives
// its line, an address writes only its own groups, and a wait is a plain
// decimal number of seconds that strtod reads as the same value. And an
// --until text: read back from the form messages show it in, and found in
// the next word, cut in two anywhere, exactly where std::string::find
// finds it. And, for what brantel remembers, a file's text read back
// (remember_parse) and the file's name made from an interface name
// (remember_file_name), which stays one plain name in its directory.
#include "client/config.h"
#include "client/remember.h"
#include "client/until.h"
#include "fuzz/fuzz_input.h"
#include "wire/mac.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t MAX_WORDS = 64;

enum Kind { SCAN, DEBUG, CONSOLE, DEV, DESTMAC };

Kind kind_of(const std::string &w) {
  if (w == "scan") return SCAN;
  if (w == "debug") return DEBUG;
  if (w.size() <= 2 && isdigit(static_cast<unsigned char>(w[0]))) return CONSOLE;
  if (w.find(':') == std::string::npos) return DEV;
  return DESTMAC;
}

void check_until(const std::string &w, const std::string &stream, size_t cut) {
  std::string text, why, again;
  if (until_parse(w.c_str(), &text, &why) != 0) {
    FUZZ_CHECK(!why.empty());
    return;
  }
  FUZZ_CHECK(!text.empty());
  FUZZ_CHECK(until_parse(until_shown(text).c_str(), &again, &why) == 0 && again == text);
  UntilMatch m;
  until_init(&m, text);
  cut = stream.empty() ? 0 : cut % (stream.size() + 1);
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(stream.data());
  bool found = until_feed(&m, bytes, cut);
  found = until_feed(&m, bytes + cut, stream.size() - cut) || found;
  FUZZ_CHECK(found == (stream.find(text) != std::string::npos));
}

void check_parse_mac(const std::string &w) {
  // Exactly six bytes on the heap: a seventh write runs off the block.
  uint8_t *mac = static_cast<uint8_t *>(malloc(6));
  FUZZ_CHECK(mac != nullptr);
  memset(mac, 0xa5, 6);
  if (config_parse_mac(w.c_str(), mac) == 0) {
    size_t groups = 1;
    for (char ch : w) groups += ch == ':';
    for (size_t i = groups; i < 6; i++) FUZZ_CHECK(mac[i] == 0xa5);
    // An accepted address holds hexadecimal digits only in its first six
    // groups, none of them empty.
    size_t group = 0, digits = 0;
    for (size_t k = 0; k < w.size() && group < 6; k++) {
      if (w[k] == ':') {
        FUZZ_CHECK(digits > 0);
        group++;
        digits = 0;
      } else {
        FUZZ_CHECK(isxdigit(static_cast<unsigned char>(w[k])));
        digits++;
      }
    }
    FUZZ_CHECK(group == 6 || digits > 0);
  }
  free(mac);
}

bool plain_decimal(const std::string &w) {
  size_t digits = 0, dots = 0;
  for (char ch : w) {
    if (ch >= '0' && ch <= '9') digits++;
    else if (ch == '.') dots++;
    else return false;
  }
  return digits > 0 && dots <= 1;
}

void check_parse_wait(const std::string &w) {
  int64_t ms = -7;
  const int r = config_parse_wait(w.c_str(), &ms);
  FUZZ_CHECK(r == 0 || r == -1);
  const bool decimal = plain_decimal(w);
  if (r == -1) {
    FUZZ_CHECK(ms == -7);
    FUZZ_CHECK(config_wait_error(w.c_str()).find('\n') == std::string::npos);
    if (decimal) {  // refused only for its size
      double v = strtod(w.c_str(), nullptr);
      FUZZ_CHECK(v <= 0.0 || v >= static_cast<double>(CONFIG_WAIT_MAX_SECONDS));
    }
    return;
  }
  FUZZ_CHECK(decimal);
  FUZZ_CHECK(ms >= 1 && ms <= CONFIG_WAIT_MAX_SECONDS * 1000);
  // Rounded up to whole milliseconds: within one below the exact value.
  double exact = strtod(w.c_str(), nullptr) * 1000.0;
  FUZZ_CHECK(exact <= static_cast<double>(ms) + 1e-6);
  FUZZ_CHECK(exact > static_cast<double>(ms - 1) - 1e-6);
}

void check_mac_round_trip(const uint8_t bytes[6]) {
  char text[18];
  mac_format(bytes, text);
  FUZZ_CHECK(strlen(text) == 17);
  uint8_t back[6] = {};
  FUZZ_CHECK(config_parse_mac(text, back) == 0);
  FUZZ_CHECK(memcmp(back, bytes, 6) == 0);
}

}  // namespace

void check_remember(const std::string &w) {
  uint8_t station[6] = {0, 0, 0, 0, 0, 0}, back[6];
  if (remember_parse(w, station)) {
    FUZZ_CHECK(mac_names_one_station(station));
    FUZZ_CHECK(remember_parse(remember_text(station), back));
    FUZZ_CHECK(memcmp(station, back, 6) == 0);
  }
  const std::string name = remember_file_name(w.c_str(), 255);
  FUZZ_CHECK(!name.empty() && name[0] != '.');
  for (char c : name)
    FUZZ_CHECK(isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == '%');
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in = fuzz_input(data, size);
  uint8_t mac_bytes[6];
  for (uint8_t &b : mac_bytes) b = fuzz_u8(&in);
  check_mac_round_trip(mac_bytes);

  size_t got = 0;
  const uint8_t *rest = fuzz_bytes(&in, in.left, &got);
  std::vector<std::string> words;
  size_t start = 0;
  for (size_t i = 0; i <= got && words.size() < MAX_WORDS; i++) {
    if (i == got || rest[i] == 0) {
      if (i > start || i < got)
        words.emplace_back(reinterpret_cast<const char *>(rest + start), i - start);
      start = i + 1;
    }
  }
  for (size_t i = 0; i < words.size(); i++) {
    check_parse_mac(words[i]);
    check_parse_wait(words[i]);
    check_until(words[i], i + 1 < words.size() ? words[i + 1] : "", mac_bytes[i % 6]);
    check_remember(words[i]);
  }

  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);

  ClientConfig cfg;
  config_init(&cfg);
  std::string out, err;
  const int r = config_apply_words(&cfg, static_cast<int>(words.size()), argv.data(), &out, &err);

  // What the words ask for, taken in command-line order.
  bool bad = false, scan = false, have_mac = false;
  int debug = 0, console = 0;
  bool have_console = false, have_dev = false;
  std::string dev = "eth0", lines;
  // The first word of a kind wins. A losing word that cannot be used (an
  // empty name, a malformed address) is only warned about; an interface
  // name too long is refused wherever it stands.
  size_t first_dev = words.size(), first_mac = words.size();
  for (size_t k = words.size(); k-- > 0;) {
    const std::string &w = words[k];
    switch (kind_of(w)) {
      case SCAN: scan = true; lines += "Scanning for brantels\n"; break;
      case DEBUG: debug++; lines += "Debug mode\n"; break;
      case CONSOLE: break;
      case DEV:
        bad = bad || w.size() > 15;
        first_dev = k;
        break;
      case DESTMAC:
        have_mac = true;
        first_mac = k;
        break;
    }
  }
  if (first_dev < words.size()) bad = bad || words[first_dev].empty();
  if (first_mac < words.size()) {
    uint8_t scratch[6];
    bad = bad || config_parse_mac(words[first_mac].c_str(), scratch) != 0;
  }
  for (const std::string &w : words) {
    if (!have_console && kind_of(w) == CONSOLE) {
      console = atoi(w.c_str());
      have_console = true;
    }
    if (!have_dev && kind_of(w) == DEV) {
      dev = w;
      have_dev = true;
    }
  }

  FUZZ_CHECK(r == 0 || r == -1);
  FUZZ_CHECK(strnlen(cfg.ifname, sizeof cfg.ifname) < sizeof cfg.ifname);
  FUZZ_CHECK(cfg.console_number >= 0 && cfg.console_number <= 99);
  if (bad) {
    FUZZ_CHECK(r == -1);
    FUZZ_CHECK(!err.empty());
    FUZZ_CHECK(err.find('\n') == std::string::npos);  // one line, whatever the word
    return 0;
  }
  FUZZ_CHECK(r == 0);
  FUZZ_CHECK(out == lines);
  std::string warnings;
  const int warned = config_word_warnings(&cfg, static_cast<int>(words.size()), argv.data(), &warnings);
  const long line_count = std::count(warnings.begin(), warnings.end(), '\n');
  FUZZ_CHECK(warned >= 0 && line_count <= CONFIG_WARNINGS_MAX + 1);
  FUZZ_CHECK(line_count == (warned > CONFIG_WARNINGS_MAX ? CONFIG_WARNINGS_MAX + 1 : warned));
  FUZZ_CHECK(warnings.empty() || warnings.back() == '\n');
  FUZZ_CHECK(cfg.scan_mode == (scan ? 1 : 0));
  FUZZ_CHECK(cfg.debug_level == debug);
  FUZZ_CHECK(cfg.console_number == console);
  FUZZ_CHECK(dev == cfg.ifname);
  FUZZ_CHECK(cfg.have_dest_mac == (have_mac ? 1 : 0));
  if (!have_mac) {
    static const uint8_t zero[6] = {};
    FUZZ_CHECK(memcmp(cfg.dest_mac, zero, 6) == 0);
  }
  return 0;
}
