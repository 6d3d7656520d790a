// The two decisions behind a raw terminal's lines and an interface outage:
// which line feeds get a carriage return, and which failures of the packet
// socket mean the interface is gone rather than a fault.
#include "client/outage.h"
#include "client/say.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

std::string crlf(const std::string &text, char *last) {
  std::string out;
  say_to_crlf(text.data(), text.size(), last, &out);
  return out;
}

TEST(SayLineEnds, BareLineFeedsGetTheirCarriageReturn) {
  char last = 0;
  EXPECT_EQ(crlf("a\nb\n\n", &last), "a\r\nb\r\n\r\n");
  EXPECT_EQ(crlf("c\r\n", &last), "c\r\n") << "a CR LF already there stays";
  // A CR LF split between two writes is not doubled.
  EXPECT_EQ(crlf("d\r", &last), "d\r");
  EXPECT_EQ(crlf("\ne", &last), "\ne");
  EXPECT_EQ(last, 'e');
}

// ENETDOWN and failures such as ENOBUFS or ENOMEM are driven through the
// real program in the sandbox (faults_test); these are not.
TEST(OutageDecision, DownOrGoneButNotOtherFailures) {
  for (int err : {ENXIO, ENODEV}) EXPECT_TRUE(outage_is_outage(err, true)) << err;
  for (int err : {EMSGSIZE, EIO}) EXPECT_FALSE(outage_is_outage(err, true)) << err;
  EXPECT_TRUE(outage_is_outage(EIO, false)) << "the bound interface no longer exists";
}

}  // namespace

namespace {

// A line of the client's own on a terminal starts at the left margin: CR LF
// first when console output left the line open; into a file, nothing added.
TEST(SayMargin, OwnLineStartsAtTheMargin) {
  SayStream term{-1, true, 0, {}};
  SayStream file{-1, false, 0, {}};
  const std::string line = "brantel: hello\n";
  SayState say{};
  auto through = [&](SayStream *s) {
    size_t n = line.size();
    const char *out = say_line_ends(&say, s, line.data(), &n);
    return std::string(out, n);
  };
  say_console_written(&say, "$ ", 2);
  EXPECT_TRUE(say_off_margin(&say));
  EXPECT_EQ(through(&file), line) << "a file gets no line end of ours";
  EXPECT_EQ(through(&term), "\r\n" + line);
  EXPECT_FALSE(say_off_margin(&say));
  EXPECT_EQ(through(&term), line) << "at the margin already";
  say_console_written(&say, "done\r\n", 6);
  EXPECT_EQ(through(&term), line);
  say_console_written(&say, "x", 1);
  EXPECT_TRUE(say_take_open_line(&say));
  EXPECT_FALSE(say_take_open_line(&say));
}

}  // namespace
