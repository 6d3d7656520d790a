#include "client/escape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The steps of reads typed one after the other, as "send|command" pieces.
std::string steps_of(const std::vector<std::string> &reads, int key = 0x14) {
  EscapeState s{key, false};
  std::string out;
  for (const std::string &r : reads) {
    std::vector<EscapeStep> steps;
    escape_filter(&s, reinterpret_cast<const uint8_t *>(r.data()), r.size(), &steps);
    for (const EscapeStep &st : steps) {
      static const char *names[] = {"", "HELP", "CLOSE", "STATUS", "LOG"};
      out += "[" + st.send + "|" + names[st.command] + "]";
    }
  }
  return out;
}

TEST(CommandKey, SplitsReadsIntoKeysAndCommands) {
  const struct {
    std::vector<std::string> reads;
    const char *steps;
  } cases[] = {
      {{"ls\r"}, "[ls\r|]"},
      {{"\x14?"}, "[|HELP]"},
      {{"ab\x14.cd"}, "[ab|CLOSE][cd|]"},
      {{"\x14"}, ""},                      // the letter is still to come
      {{"\x14", "s"}, "[|STATUS]"},        // key and letter in two reads
      {{"x\x14", "ly"}, "[x|][|LOG][y|]"},
      {{"\x14\x14"}, "[\x14|]"},           // the key twice sends it
      {{"\x14", "\x14"}, "[\x14|]"},
      {{"\x14]"}, "[\x1d|]"},              // CTRL-] for a brantel further on
      {{"\x14z"}, "[|HELP]"},              // no such command: nothing sent
      {{"\x14" "S"}, "[|HELP]"},           // letters are lower case
      {{"\x1d"}, "[\x1d|]"},               // CTRL-] inside a read is data here
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.reads));
    EXPECT_EQ(steps_of(c.reads), c.steps);
  }
}

TEST(CommandKey, ParsesControlKeysOnly) {
  const struct {
    const char *text;
    int key;
  } cases[] = {{"^T", 0x14}, {"^t", 0x14}, {"^A", 0x01}, {"^_", 0x1f}, {"^?", 0x7f},
               {"0x14", 0x14}, {"0X01", 0x01}, {"\x14", 0x14},
               {"^]", -1}, {"0x1d", -1}, {"^M", -1}, {"^J", -1}, {"0x0d", -1}, {"^@", -1},
               {"t", -1}, {"T", -1}, {"0x41", -1}, {"0x100", -1}, {"^", -1}, {"", -1},
               {"0x", -1}, {"^TT", -1}, {"0x1g", -1}, {"0x-1", -1}};
  for (const auto &c : cases) EXPECT_EQ(escape_parse_key(c.text), c.key) << c.text;
  EXPECT_EQ(escape_key_name(0x14), "CTRL-T");
  EXPECT_EQ(escape_banner_line(0x14), "brantel: CTRL-T ? lists commands\n");
}

TEST(CommandKey, StatusLineSaysWhoAndHowMuch) {
  ClientConfig cfg;
  config_init(&cfg);
  snprintf(cfg.ifname, sizeof cfg.ifname, "eth1");
  cfg.console_number = 200;
  const uint8_t station[6] = {2, 0, 0, 0, 0, 0x0a};
  SessionTally t{1000, 12, 3456};
  EXPECT_EQ(escape_status_line(&cfg, station, &t, 1000 + 3723000, 2),
            "brantel: eth1 console 200, station 02:00:00:00:00:0a (first answer), connected "
            "1:02:03, sent 12 bytes, received 3456 bytes, lost 2 frames\n");
  cfg.have_dest_mac = 1;
  EXPECT_NE(escape_status_line(&cfg, station, &t, 1000, 0).find("(DESTMAC)"), std::string::npos);
  EXPECT_NE(escape_status_line(&cfg, nullptr, &t, 1000, 0).find("no station yet (broadcast)"),
            std::string::npos);
}

}  // namespace
