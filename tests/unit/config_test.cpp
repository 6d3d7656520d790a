#include "client/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace {

using Mac = std::array<uint8_t, 6>;

// One row: the words to apply, then the fields and message text they must produce. A row also
// states which defaults must survive, such as "eth0" and console 0.
struct WordsCase {
  const char *name;
  std::vector<std::string> words;
  const char *ifname;
  int console;
  int scan;
  int debug;
  int have_mac;
  Mac mac;
  const char *out;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const WordsCase &c, std::ostream *os) { *os << c.name; }

class Words : public ::testing::TestWithParam<WordsCase> {};

// Resets cfg to its defaults and then applies the words, so nothing carries over between calls.
// Returns the result of config_apply_words, 0 when the words are accepted and -1 when one is
// refused.
int apply(ClientConfig *cfg, const std::vector<std::string> &words, std::string *out,
          std::string *err) {
  std::vector<char *> v;
  // The pointers borrow the strings' own storage, so words must outlive the call; the cast only
  // fits the argv-style char ** parameter.
  for (const std::string &w : words) v.push_back(const_cast<char *>(w.c_str()));
  config_init(cfg);
  return config_apply_words(cfg, static_cast<int>(v.size()), v.data(), out, err);
}

TEST_P(Words, FillConfig) {
  const WordsCase &c = GetParam();
  ClientConfig cfg;
  std::string out, err;
  ASSERT_EQ(apply(&cfg, c.words, &out, &err), 0) << err;
  EXPECT_STREQ(cfg.ifname, c.ifname);
  EXPECT_EQ(cfg.console_number, c.console);
  EXPECT_EQ(cfg.scan_mode, c.scan);
  EXPECT_EQ(cfg.debug_level, c.debug);
  EXPECT_EQ(cfg.have_dest_mac, c.have_mac);
  EXPECT_EQ(Mac({cfg.dest_mac[0], cfg.dest_mac[1], cfg.dest_mac[2], cfg.dest_mac[3],
                 cfg.dest_mac[4], cfg.dest_mac[5]}),
            c.mac);
  EXPECT_EQ(out, c.out);
  // Words store an interface name and leave the index at -1, even when the name differs from the
  // default.
  EXPECT_EQ(cfg.ifindex, -1);
}

const Mac kZero = {0, 0, 0, 0, 0, 0};

// Where words of one kind compete, the results fit a pass from the last word to the first. In
// addresses_merge, 01:02:03:04:05:06 is stored first and aa:bb then replaces bytes 0 and 1, giving
// aa:bb:03:04:05:06. An address group keeps its low eight bits: 1ff becomes 0xff and ABC becomes
// 0xbc. A word of one or two digits is a console number, and so is 4x, while 123 is an interface
// name.
INSTANTIATE_TEST_SUITE_P(
    Table, Words,
    ::testing::Values(
        WordsCase{"none", {}, "eth0", 0, 0, 0, 0, kZero, ""},
        WordsCase{"first_interface_wins", {"eth1", "eth2"}, "eth1", 0, 0, 0, 0, kZero, ""},
        WordsCase{"first_console_wins", {"3", "7"}, "eth0", 3, 0, 0, 0, kZero, ""},
        WordsCase{"two_digits", {"42"}, "eth0", 42, 0, 0, 0, kZero, ""},
        WordsCase{"digit_then_letter", {"4x"}, "eth0", 4, 0, 0, 0, kZero, ""},
        WordsCase{"three_digits_is_a_name", {"123"}, "123", 0, 0, 0, 0, kZero, ""},
        WordsCase{"digit_colon_is_console", {"1:"}, "eth0", 1, 0, 0, 0, kZero, ""},
        WordsCase{"debug_twice", {"debug", "debug"}, "eth0", 0, 0, 2, 0, kZero,
                  "Debug mode\nDebug mode\n"},
        WordsCase{"messages_last_word_first", {"scan", "debug"}, "eth0", 0, 1, 1, 0, kZero,
                  "Debug mode\nScanning for brantels\n"},
        WordsCase{"mode_words_are_case_sensitive", {"Scan"}, "Scan", 0, 0, 0, 0, kZero, ""},
        WordsCase{"DEBUG_is_a_name", {"DEBUG"}, "DEBUG", 0, 0, 0, 0, kZero, ""},
        WordsCase{"short_address", {"0a:1b"}, "eth0", 0, 0, 0, 1,
                  Mac{0x0a, 0x1b, 0, 0, 0, 0}, ""},
        WordsCase{"seventh_group_ignored", {"00:11:22:33:44:55:66"}, "eth0", 0, 0, 0, 1,
                  Mac{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, ""},
        WordsCase{"trailing_colon_after_six_groups", {"1:2:3:4:5:6:"}, "eth0", 0, 0, 0, 1,
                  Mac{1, 2, 3, 4, 5, 6}, ""},
        WordsCase{"group_keeps_low_byte", {"1ff:02:3:ABC"}, "eth0", 0, 0, 0, 1,
                  Mac{0xff, 0x02, 0x03, 0xbc, 0, 0}, ""},
        WordsCase{"dashes_make_a_name", {"00-11-22-33"}, "00-11-22-33", 0, 0, 0, 0, kZero,
                  ""},
        // The first address overwrites only the bytes of its own groups.
        WordsCase{"addresses_merge", {"aa:bb", "01:02:03:04:05:06"}, "eth0", 0, 0, 0, 1,
                  Mac{0xaa, 0xbb, 3, 4, 5, 6}, ""},
        WordsCase{"fifteen_characters_fit", {"abcdefghijklmno"}, "abcdefghijklmno", 0, 0, 0,
                  0, kZero, ""},
        WordsCase{"everything", {"bt0", "5", "02:00:00:00:00:0a", "debug"}, "bt0", 5, 0, 1, 1,
                  Mac{2, 0, 0, 0, 0, 0x0a}, "Debug mode\n"}),
    [](const ::testing::TestParamInfo<WordsCase> &p) { return p.param.name; });

TEST(WordsRefused, NamesTheWord) {
  const std::vector<std::string> bad[] = {
      {"abcdefghijklmnop"},         // 16 characters
      {"00-11-22-33-44-55"},        // a name, and too long for one
      {"00::11"},                   // empty group
      {"00:11:"},                   // trailing colon within six groups
      {"zz:11"},                    // not hexadecimal
      {" 1:+2"},                    // a blank and a sign
      {"0x12:34"},                  // a prefix
      {"12zz:34"},                  // digits, then more
      {"00:11:22:33:44:5 "},        // a trailing blank in the sixth group
      {"eth1", "01:02:zz:04:05:06"},
      {""},                         // no interface has an empty name
      {"", "eth1"},                 // the empty word wins
      {"0x1a:2b", "02:00:00:00:00:0a"},  // the malformed address wins
  };
  for (const auto &words : bad) {
    ClientConfig cfg;
    std::string out, err;
    EXPECT_EQ(apply(&cfg, words, &out, &err), -1) << words.back();
    // The word refused is the one that wins, the first of its kind.
    const std::string &refused = words.size() > 1 && words[0] != "eth1" ? words[0] : words.back();
    if (!refused.empty()) {
      EXPECT_NE(err.find(refused), std::string::npos) << err;
    }
    EXPECT_EQ(err.find('\n'), std::string::npos) << "one line: " << err;
  }
}

// Where the first word of a kind wins, each word that loses is named in
// one line; so is a number too long for a console.
TEST(WordsLost, EachLoserNamedInOneLine) {
  const struct {
    std::vector<std::string> words;
    const char *warnings;
  } cases[] = {
      {{"eth1", "0", "02:00:00:00:00:0a", "debug", "scan"}, ""},
      {{"eth1", "nosuch"}, "brantel: \"nosuch\" ignored: the interface is eth1\n"},
      {{"eth1", "100"},
       "brantel: \"100\" ignored: the interface is eth1 (console numbers have at most two "
       "digits)\n"},
      {{"100"}, "brantel: \"100\" is taken as the interface name: console numbers have at most "
                "two digits\n"},
      {{"12a"}, ""},  // not a number: a name like any other
      {{"3", "7", "4x"},
       "brantel: \"7\" ignored: the console is 3\nbrantel: \"4x\" ignored: the console is 3\n"},
      {{"debug", "debug", "scan", "scan"}, ""},  // these count, or repeat harmlessly
      {{"02:00:00:00:00:0b", "02:00:00:00:00:0a"},
       "brantel: \"02:00:00:00:00:0a\" ignored: the destination is 02:00:00:00:00:0b\n"},
      {{"aa:bb", "01:02:03:04:05:06"},
       "brantel: \"01:02:03:04:05:06\" only partly used: the destination is "
       "aa:bb:03:04:05:06\n"},
      {{"eth1", "a\nb"}, "brantel: \"a\\x0ab\" ignored: the interface is eth1\n"},
      // Words that could not be used lose all the same: warned, not refused.
      {{"v0", ""}, "brantel: \"\" ignored (not an interface name): the interface is v0\n"},
      {{"v0", "02:00:00:00:00:0a", "0x1a:2b"},
       "brantel: \"0x1a:2b\" ignored (not an address): the destination is 02:00:00:00:00:0a\n"},
      // A malformed loser gives no bytes to a short winner; a valid one does.
      {{"aa:bb", "zz:11", "01:02:03:04:05:06"},
       "brantel: \"zz:11\" ignored (not an address): the destination is aa:bb:03:04:05:06\n"
       "brantel: \"01:02:03:04:05:06\" only partly used: the destination is "
       "aa:bb:03:04:05:06\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    ClientConfig cfg;
    std::string out, err, warnings;
    ASSERT_EQ(apply(&cfg, c.words, &out, &err), 0) << err;
    std::vector<char *> v;
    for (const std::string &w : c.words) v.push_back(const_cast<char *>(w.c_str()));
    config_word_warnings(&cfg, static_cast<int>(v.size()), v.data(), &warnings);
    EXPECT_EQ(warnings, c.warnings);
  }
  // -c wins over every console word, each of which is named.
  {
    ClientConfig cfg;
    config_init(&cfg);
    cfg.console_option = 1;
    cfg.console_number = 200;
    const char *words[] = {"eth1", "3", "7"};
    std::string out, err, warnings;
    ASSERT_EQ(config_apply_words(&cfg, 3, const_cast<char **>(words), &out, &err), 0) << err;
    EXPECT_EQ(cfg.console_number, 200);
    config_word_warnings(&cfg, 3, const_cast<char **>(words), &warnings);
    EXPECT_EQ(warnings,
              "brantel: \"3\" ignored: the console is 200 (-c)\n"
              "brantel: \"7\" ignored: the console is 200 (-c)\n");
  }
  // Thousands of losers: a few lines and a count, never a flood.
  std::vector<std::string> many(5000, "7");
  ClientConfig cfg;
  std::string out, err, warnings;
  ASSERT_EQ(apply(&cfg, many, &out, &err), 0);
  std::vector<char *> v;
  for (const std::string &w : many) v.push_back(const_cast<char *>(w.c_str()));
  EXPECT_EQ(config_word_warnings(&cfg, static_cast<int>(v.size()), v.data(), &warnings), 4999);
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), CONFIG_WARNINGS_MAX + 1);
  EXPECT_NE(warnings.find("brantel: 4991 more words ignored\n"), std::string::npos) << warnings;
}

}  // namespace

// The value of -c: decimal 0 to 255, digits only.
TEST(ConsoleValue, DecimalZeroTo255) {
  const struct {
    const char *text;
    int want;  // -1: refused
  } cases[] = {{"0", 0}, {"7", 7}, {"200", 200}, {"255", 255}, {"007", 7}, {"256", -1},
               {"1000", -1}, {"", -1}, {"-1", -1}, {"+3", -1}, {" 3", -1}, {"3x", -1},
               {"0x10", -1}};
  for (const auto &c : cases) {
    int console = -5;
    const int r = config_parse_console(c.text, &console);
    EXPECT_EQ(r == 0 ? console : -1, c.want) << c.text;
    if (r != 0) {
      EXPECT_EQ(console, -5) << c.text;
    }
  }
}

// The value of -w: plain decimal seconds, above 0 and at most a day, kept in
// whole milliseconds (rounded up).
TEST(WaitValue, ReadsPlainDecimalSeconds) {
  // Fractions of a millisecond round up: 1.2345 s is 1234.5 ms and gives 1235, and 0.0001 s gives
  // 1. Zero stays refused however it is written, and so does 86400.0001, which lies past the day
  // before any rounding.
  const struct {
    const char *text;
    int64_t ms;  // -1: refused
  } cases[] = {
      {"1", 1000},        {"2", 2000},          {"0.5", 500},       {".25", 250},
      {"3.", 3000},       {"007", 7000},        {"1.2345", 1235},   {"0.0001", 1},
      {"0.001", 1},       {"0.0000", -1},       {"86400", 86400000}, {"86400.000", 86400000},
      {"86400.0001", -1}, {"86401", -1},        {"99999999999999999999999", -1},
      {"", -1},           {".", -1},            {"0", -1},          {"0.0", -1},
      {"-3", -1},         {"+3", -1},           {" 1", -1},         {"1 ", -1},
      {"abc", -1},        {"1e99", -1},         {"1e2", -1},        {"nan", -1},
      {"inf", -1},        {"0x10", -1},         {"1s", -1},         {"1.5.2", -1},
      {"1,5", -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    // A value no row expects, so a write on refusal shows up.
    int64_t ms = 42;
    if (c.ms < 0) {
      EXPECT_EQ(config_parse_wait(c.text, &ms), -1);
      EXPECT_EQ(ms, 42) << "left alone when refused";
    } else {
      EXPECT_EQ(config_parse_wait(c.text, &ms), 0);
      EXPECT_EQ(ms, c.ms);
    }
  }
}

TEST(WaitValue, MessageNamesOptionAndValueOnOneLine) {
  EXPECT_EQ(config_wait_error("1e99"),
            "bad value for -w/--wait: '1e99' (seconds above 0 and at most 86400, such as 2 or 0.5)");
  EXPECT_NE(config_wait_error("a\nb").find("'a\\x0ab'"), std::string::npos);
  // Milliseconds print as seconds with trailing zeros dropped: 1250 gives 1.25 rather than 1.250.
  EXPECT_EQ(config_format_seconds(2000), "2");
  EXPECT_EQ(config_format_seconds(500), "0.5");
  EXPECT_EQ(config_format_seconds(1250), "1.25");
  EXPECT_EQ(config_format_seconds(1), "0.001");
}
