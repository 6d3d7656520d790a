// Telling a server's notice lines from the console's own output, in one
// piece and split anywhere.
#include "client/notice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

const uint8_t *bytes(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

// Each text, whole and cut at every point into two pieces, gives the same
// verdict: answered (something beyond notices), and notices only.
TEST(Notice, LinesTable) {
  struct Case {
    std::string text;
    bool answered, only;
  };
  const Case cases[] = {
      {"", false, false},
      {"\r\n\r\n", false, false},
      {"[brantel-server: x]", false, true},
      {"\r\n[brantel-server: console 9 is in use]\r\n", false, true},
      {"\n[brantel-server: a]\r\n[brantel-server: b]\r\n", false, true},
      {"[brantel-server:", false, true},
      {"[brantel-server", true, false},  // cut short: never became one
      {"[brantel-serv\r\n", true, false},
      {"x[brantel-server: x]", true, false},
      {" [brantel-server: x]", true, false},
      {"[brantel-server: x]\r\nlogin: ", true, false},
      {"login: \r\n[brantel-server: x]\r\n", true, false},
      {"[brantel-server: x] $ ", false, true},  // the rest of a notice's line is the notice's
      {"[BRANTEL-SERVER: x]", true, false},
  };
  for (const Case &c : cases) {
    for (size_t cut = 0; cut <= c.text.size(); cut++) {
      NoticeLines s{};
      notice_lines_feed(&s, bytes(c.text), cut);
      notice_lines_feed(&s, bytes(c.text) + cut, c.text.size() - cut);
      EXPECT_EQ(notice_lines_answered(&s), c.answered) << '"' << c.text << "\" cut at " << cut;
    }
    EXPECT_EQ(notice_only(bytes(c.text), c.text.size()), c.only) << '"' << c.text << '"';
  }
}

// The lines are counted alike however the stream is cut, lines skipped to
// their ends included.
TEST(Notice, CountsEveryLineSplitAnywhere) {
  const std::string text =
      "login: x\r\n[brantel-server: a] rest\r\n\nb\rc\r\r[brantel-server: b]\n[brantel-s\nend";
  for (size_t cut = 0; cut <= text.size(); cut++) {
    NoticeLines s{};
    notice_lines_feed(&s, bytes(text), cut);
    notice_lines_feed(&s, bytes(text) + cut, text.size() - cut);
    EXPECT_EQ(s.notices, 2u) << "cut at " << cut;
    EXPECT_EQ(s.others, 5u) << "cut at " << cut;  // login, b, c, the short head, end
  }
}

}  // namespace
