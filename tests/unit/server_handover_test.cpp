// The hand-over of a serial console to its next owner (what of the board's
// output is discarded), break= matching of the owner's input, and the
// settings words that ask for them.
#include "server/core/handover.h"
#include "server/core/serial_settings.h"
#include "server/core/break_match.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The default brantel-server(8) gives for settle=.
static_assert(HANDOVER_DEFAULT_SETTLE_MS == 500, "");

// The pointer is good only while the string lives. A temporary, as in u8(std::string("log")),
// lasts to the end of the call it is passed to.
const uint8_t *u8(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

// Feeds reads at the given times; returns what the next owner is shown.
struct Read {
  long long at_ms;
  std::string bytes;
};

// Plays the reads through one hand-over begun at time 0. The end is found by handover_feed()
// alone, when a read arrives after enough silence, past the limit or with the ready string; no
// timer runs here, so handover_expire() is tested apart.
std::string hand_over(long long settle, const std::string &ready, const std::vector<Read> &reads,
                      HandoverEnd *end = nullptr) {
  Handover h{};
  handover_begin(&h, 0);
  std::string shown;
  HandoverEnd last = HANDOVER_GOING;
  for (const Read &r : reads) {
    HandoverCut cut;
    handover_feed(&h, settle, ready, u8(r.bytes), r.bytes.size(), r.at_ms, &cut);
    EXPECT_LE(cut.discard, r.bytes.size());
    // The prefix is text held back from earlier reads that the owner is to see after all, so it
    // goes before what is left of this read.
    shown += cut.prefix + r.bytes.substr(cut.discard);
    if (cut.end != HANDOVER_GOING) last = cut.end;
  }
  if (end != nullptr) *end = last;
  return shown;
}

TEST(Handover, WhatTheNextOwnerIsShown) {
  struct Case {
    const char *what;
    long long settle;
    const char *ready;
    std::vector<Read> reads;
    const char *shown;
    HandoverEnd end;
  };
  const Case cases[] = {
      {"talk within the settle time is discarded, after it kept", 500, "",
       {{100, "tail\r\n"}, {550, "more\r\n"}, {1049, "x"}, {1550, "fresh"}}, "fresh",
       HANDOVER_QUIET},
      {"quiet from the start", 500, "", {{500, "prompt$ "}}, "prompt$ ", HANDOVER_QUIET},
      {"settle=0 keeps everything", 0, "", {{0, "a"}, {1, "b"}}, "ab", HANDOVER_QUIET},
      {"shown from the ready string on", 500, "board login: ",
       {{10, "^C\r\nalice@board:~$ exit\r\nlogout\r\n\r\nboard login: "}, {20, "x"}},
       "board login: x", HANDOVER_READY},
      {"the last session's leftover on the ready string's line is not shown", 500,
       "board login: ", {{10, "SECRET-A-leftover board login: "}}, "board login: ",
       HANDOVER_READY},
      {"nor when the leftover came in an earlier read", 500, "login: ",
       {{10, "bye\r\nSECRET-A"}, {20, "-leftover board "}, {30, "login: "}}, "login: ",
       HANDOVER_READY},
      {"ready split over three reads", 500, "login: ",
       {{10, "bye\r\nboard lo"}, {20, "gin"}, {30, ": "}, {40, "y"}}, "login: y",
       HANDOVER_READY},
      {"ready at the very start of a read", 500, "login: ",
       {{10, "bye\n"}, {20, "login: "}}, "login: ", HANDOVER_READY},
      {"the first ready string ends it", 500, "$ ", {{10, "a$ b$ c"}}, "$ b$ c", HANDOVER_READY},
      {"quiet alone does not end it while ready is awaited", 500, "login: ",
       {{10, "bye\n"}, {2000, "still\n"}, {9000, "board login: "}}, "login: ",
       HANDOVER_READY},
      {"no ready in time: the settle rule takes over", 500, "login: ",
       {{10, "bye\n"}, {HANDOVER_READY_WAIT_MS + 1, "$ "}}, "$ ", HANDOVER_QUIET},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    HandoverEnd end = HANDOVER_GOING;
    EXPECT_EQ(hand_over(c.settle, c.ready, c.reads, &end), c.shown);
    EXPECT_EQ(end, c.end);
  }
  // A line that never goes quiet: its hand-over ends at the limit.
  std::vector<Read> talk;
  // Reads 400 ms apart, never the 500 ms of quiet, the last one after the
  // limit has passed.
  for (long long t = 0; t < HANDOVER_MAX_MS; t += 400) talk.push_back({t, "a"});
  talk.push_back({talk.back().at_ms + 400, "d"});
  HandoverEnd end = HANDOVER_GOING;
  EXPECT_EQ(hand_over(500, "", talk, &end), "d");
  EXPECT_EQ(end, HANDOVER_LIMIT);
}

// A long line is not kept: only what may be the start of the ready string,
// which is still found where it straddles two reads, and counted as shown.
TEST(Handover, LongLinesAreBounded) {
  Handover h{};
  handover_begin(&h, 0);
  const std::string noise(100000, 'z');
  HandoverCut cut;
  handover_feed(&h, 500, "login: ", u8(noise), noise.size(), 1, &cut);
  EXPECT_EQ(cut.discard, noise.size());
  EXPECT_LE(h.tail.size(), HANDOVER_PREFIX_MAX);
  handover_feed(&h, 500, "login: ", u8(std::string("log")), 3, 2, &cut);
  handover_feed(&h, 500, "login: ", u8(std::string("in: ")), 4, 3, &cut);
  EXPECT_EQ(cut.end, HANDOVER_READY);
  EXPECT_EQ(cut.prefix, "log");
  EXPECT_EQ(cut.discard, 0u);
  EXPECT_EQ(h.discarded, noise.size());
}

TEST(Handover, Deadlines) {
  Handover h{};
  EXPECT_EQ(handover_deadline(&h, 500, ""), -1);
  handover_begin(&h, 1000);
  EXPECT_EQ(handover_deadline(&h, 500, ""), 1500);
  EXPECT_EQ(handover_deadline(&h, 500, "login: "), 1000 + HANDOVER_READY_WAIT_MS);
  HandoverCut cut;
  // The read at 1400 moves the deadline to 1400 + 500, and at that very millisecond the hand-over
  // ends.
  handover_feed(&h, 500, "", u8(std::string("x")), 1, 1400, &cut);
  EXPECT_EQ(handover_deadline(&h, 500, ""), 1900);
  EXPECT_EQ(handover_expire(&h, 500, "", 1899), HANDOVER_GOING);
  EXPECT_EQ(handover_expire(&h, 500, "", 1900), HANDOVER_QUIET);
  EXPECT_FALSE(h.active);
  EXPECT_EQ(h.discarded, 1u);
}

// Runs the input frames through the matcher (released at the end, as the
// hold time does); B marks a BREAK.
std::string matched(const std::string &pattern, const std::vector<std::string> &frames,
                    bool release = true) {
  BreakMatch m;
  break_match_init(&m);
  std::vector<BreakPiece> pieces;
  for (const std::string &f : frames) break_scan(&m, pattern, u8(f), f.size(), &pieces);
  if (release) break_release(&m, pattern, &pieces);
  std::string out;
  for (const BreakPiece &p : pieces) out += p.is_break ? std::string("<B>") : p.bytes;
  return out;
}

TEST(SerialBreak, Matching) {
  struct Case {
    const char *pattern;
    std::vector<std::string> frames;
    const char *out;
  };
  // With "aab" and "aaab" the third a breaks the match: the first a is let go, "aa" stays held and
  // b completes it, giving "a<B>". The literals are split after \x1c because C++ would take the b
  // as another hex digit.
  const Case cases[] = {
      {"\x1c" "b", {"ab\x1c" "bcd"}, "ab<B>cd"},
      {"\x1c" "b", {"\x1c", "b"}, "<B>"},                 // straddles two frames
      {"\x1c" "b", {"\x1c", "x"}, "\x1cx"},               // held, then released
      {"\x1c" "b", {"\x1c"}, "\x1c"},                     // released by time
      {"\x1c" "b", {"\x1c\x1c" "b\x1c" "b"}, "\x1c<B><B>"},
      {"aab", {"aaab"}, "a<B>"},
      {"aab", {"a", "a", "a", "b"}, "a<B>"},
      {"abab", {"ababab", "ab"}, "<B><B>"},
      {"", {"anything"}, "anything"},
      {"xyz", {"plain typing"}, "plain typing"},
  };
  for (const Case &c : cases) EXPECT_EQ(matched(c.pattern, c.frames), c.out) << c.pattern;
  // What is held is the start of the pattern and nothing else.
  EXPECT_EQ(matched("\x1c" "b", {"ab\x1c"}, false), "ab");
}

TEST(SerialSettings, HandoverAndBreakWords) {
  SerialSettings s;
  serial_default_settings(&s);
  EXPECT_EQ(s.settle_ms, HANDOVER_DEFAULT_SETTLE_MS);
  std::string err;
  // The parser gets the backslashes and decodes them itself, taking two hex digits, so \x1cb is
  // 0x1c and then b, unlike in a C++ literal.
  ASSERT_EQ(serial_parse_settings("settle=1500,ready=board login:\\x20,break=\\x1cb", &s, &err), 0)
      << err;
  EXPECT_EQ(s.settle_ms, 1500);
  EXPECT_EQ(s.ready, "board login: ");
  EXPECT_EQ(s.brk, "\x1c" "b");
  // A word counts as repeated only within one text: a second call on the same settings may set
  // settle again.
  ASSERT_EQ(serial_parse_settings("settle=0", &s, &err), 0) << err;
  EXPECT_EQ(s.settle_ms, 0);

  struct Bad {
    const char *text;
    const char *reason;
  };
  // The long break= value has 17 bytes, one over its limit, as 60001 is one over the longest
  // settle time.
  const Bad bad[] = {
      {"settle=60001", "'settle=60001': expected milliseconds from 0 to 60000"},
      {"settle=-1", "expected milliseconds"},
      {"settle=5s", "expected milliseconds"},
      {"settle", "'settle' needs a value"},
      {"break", "needs a value, such as break=\\x1cb"},
      {"ready=\\q", "unknown escape"},
      {"break=0123456789abcdefg", "at most 16 bytes"},
      {"settle=1,settle=2", "repeats"},
      {"break=a,break=b", "repeats"},
  };
  for (const Bad &b : bad) {
    SerialSettings t;
    serial_default_settings(&t);
    EXPECT_EQ(serial_parse_settings(b.text, &t, &err), -1) << b.text;
    EXPECT_NE(err.find(b.reason), std::string::npos) << b.text << " -> " << err;
  }
}

}  // namespace
