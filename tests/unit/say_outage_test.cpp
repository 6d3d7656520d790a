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

TEST(SayLineEnds, OnlyOnATerminalInRawMode) {
  EXPECT_TRUE(say_wants_crlf(true, true));
  EXPECT_FALSE(say_wants_crlf(true, false)) << "a file or pipe gets the bytes as they are";
  EXPECT_FALSE(say_wants_crlf(false, true)) << "the terminal adds its own";
}

TEST(OutageDecision, DownOrGoneButNotOtherFailures) {
  for (int err : {ENETDOWN, ENXIO, ENODEV}) EXPECT_TRUE(outage_is_outage(err, true)) << err;
  for (int err : {ENOBUFS, ENOMEM, EMSGSIZE, EIO}) EXPECT_FALSE(outage_is_outage(err, true)) << err;
  EXPECT_TRUE(outage_is_outage(EIO, false)) << "the bound interface no longer exists";
}

}  // namespace
