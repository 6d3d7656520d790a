// --until: its text read with C escapes, and found in a stream cut into
// pieces anywhere.
#include "client/until.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const uint8_t *bytes(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

TEST(Until, EscapesTable) {
  struct Case {
    const char *text;
    std::string want;  // empty: refused
  };
  const Case cases[] = {
      {"$ ", "$ "},
      {"login:\\r\\n", "login:\r\n"},
      {"a\\tb\\\\c", "a\tb\\c"},
      {"\\x1b[0m", "\x1b[0m"},
      {"\\x7", "\x07"},
      {"\\xFFz", "\xff" "z"},
      {"\\0", std::string(1, '\0')},
      {"\\101\\e", "A\x1b"},
      {"\\\"q\\'", "\"q'"},
      {"", ""},
      {"x\\", ""},
      {"\\q", ""},
      {"\\xg", ""},
      {"\\400", ""},
  };
  for (const Case &c : cases) {
    std::string out, why;
    const int r = until_parse(c.text, &out, &why);
    if (c.want.empty()) {
      EXPECT_EQ(r, -1) << c.text;
      EXPECT_FALSE(why.empty()) << c.text;
    } else {
      EXPECT_EQ(r, 0) << c.text << ": " << why;
      EXPECT_EQ(out, c.want) << c.text;
    }
  }
  EXPECT_EQ(until_shown("a\r\n\t\\\x1b" "b"), "a\\r\\n\\t\\\\\\x1bb");
}

// Every stream, cut at every pair of points into three pieces, finds the
// needle exactly when it is there whole; the borders that a naive restart
// would miss ("aab" in "aaab", "abab" in "abaabab") included.
TEST(Until, FoundAcrossPiecesTable) {
  struct Case {
    std::string needle, stream;
    bool found;
  };
  const Case cases[] = {
      {"$ ", "x\r\n$ ", true},        {"$ ", "$", false},
      {"aab", "aaab", true},          {"abab", "abaabab", true},
      {"abab", "abaaba", false},      {"login: ", "logi login: ", true},
      {"\r\n$ ", "\r\r\n$ ", true},   {"xyz", "", false},
      {std::string("a\0b", 3), std::string("za\0b", 4), true},
  };
  for (const Case &c : cases) {
    const size_t n = c.stream.size();
    for (size_t i = 0; i <= n; i++) {
      for (size_t j = i; j <= n; j++) {
        UntilMatch m;
        until_init(&m, c.needle);
        bool got = until_feed(&m, bytes(c.stream), i);
        got = until_feed(&m, bytes(c.stream) + i, j - i) || got;
        got = until_feed(&m, bytes(c.stream) + j, n - j) || got;
        EXPECT_EQ(got, c.found) << c.needle << " in " << c.stream << " cut at " << i << "," << j;
      }
    }
  }
}

}  // namespace
