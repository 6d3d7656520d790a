/*
 * Checks a scanner that answers one option question at a time and edits the argument vector as it
 * goes. A lookup removes the letter or marks the words it used, so later lookups see what earlier
 * ones left and their order matters. opt_finish comes last: it closes the gaps, reports leftover
 * options and returns the number of entries that remain. A wrapper class owns the words and can
 * check that the vector is still well formed; a table drives lookups and finish, and single tests
 * cover the smaller functions.
 */
#include "optscan/optscan.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// A user word with this text is treated like one already consumed, so the table can pass it in as
// ordinary input.
const std::string kMarker = "\x01\x02";

// A writable argument vector made of copies of the given words, with checks
// of what the scanner must never do to it.
class Argv {
 public:
  // Fills store_ completely before taking any pointer, because a growing vector moves its strings
  // and short ones carry their characters along. The lengths are kept to notice later whether a
  // word has grown.
  explicit Argv(const std::vector<std::string> &words, const std::string &prog = "prog") {
    store_.push_back(prog);
    store_.insert(store_.end(), words.begin(), words.end());
    for (std::string &s : store_) {
      ptrs_.push_back(s.data());
      lens_.push_back(s.size());
    }
    ptrs_.push_back(nullptr);
  }
  // A copy's pointers would still aim into the strings of the object it came from.
  Argv(const Argv &) = delete;
  Argv &operator=(const Argv &) = delete;

  char **get() { return ptrs_.data(); }

  // Entries 1 up to the terminating null; consumed entries read "@".
  std::vector<std::string> words() const {
    std::vector<std::string> out;
    for (size_t i = 1; ptrs_[i] != nullptr; ++i)
      out.push_back(ptrs_[i] == kMarker ? "@" : std::string(ptrs_[i]));
    return out;
  }

  size_t length() const {
    size_t n = 0;
    while (ptrs_[n] != nullptr) ++n;
    return n;
  }

  // True for a pointer anywhere inside a stored word, its terminating null included. Used to prove
  // that a returned value is a copy.
  bool owns(const char *p) const {
    for (const std::string &s : store_)
      if (p >= s.data() && p <= s.data() + s.size()) return true;
    return false;
  }

  // Entry 0 untouched, null-terminated with nulls in every freed slot, every
  // entry the marker or one of the original words, none of them lengthened.
  void check() const {
    EXPECT_EQ(ptrs_[0], store_[0].data());
    EXPECT_EQ(std::string(ptrs_[0]), "prog");
    const size_t n = length();
    // Removal shortens the list, and each slot from the first null onward has to be null.
    for (size_t i = n; i < ptrs_.size(); ++i) EXPECT_EQ(ptrs_[i], nullptr) << "slot " << i;
    for (size_t i = 1; i < n; ++i) {
      // An address comparison, unlike the text comparison in words(). A user word with the
      // marker's text has its own address and is recognised below as an original.
      if (ptrs_[i] == OPT_CONSUMED) continue;
      bool original = false;
      for (size_t k = 1; k < store_.size(); ++k) {
        if (ptrs_[i] != store_[k].data()) continue;
        original = true;
        // Editing in place may shorten a word, as -xh becomes -x, but text longer than at the
        // start would overrun its storage.
        EXPECT_LE(std::strlen(ptrs_[i]), lens_[k]) << "entry " << i;
      }
      EXPECT_TRUE(original) << "entry " << i << " is neither a word nor the marker";
    }
  }

 private:
  std::vector<std::string> store_;
  std::vector<size_t> lens_;
  std::vector<char *> ptrs_;
};

// One opt_lookup call and its expected outcome. A letter of 0 or a null name leaves that way of
// searching out, and values counts only when result is 1.
struct Lookup {
  int letter;
  const char *name;
  int count;
  // False passes a null list, which is an invalid request when count is above 0.
  bool with_list;
  int result;
  std::vector<std::string> values;
};

Lookup L(int letter, const char *name, int count, int result,
         std::vector<std::string> values = {}) {
  return {letter, name, count, true, result, std::move(values)};
}

Lookup NoList(int letter, const char *name, int count, int result) {
  return {letter, name, count, false, result, {}};
}

struct Case {
  const char *label;
  std::vector<std::string> words;
  std::vector<Lookup> lookups;
  // Left empty ({}), this check is skipped; W{} instead demands that no words remain.
  std::optional<std::vector<std::string>> after_lookups;  // "@" for consumed
  int finish_result;
  // A sum of bits: 1 for an invalid request, 2 for a missing value, 4 for a value already
  // consumed, 8 for an option left over.
  int err;  // after opt_finish
  std::vector<std::string> final_words;
};

std::ostream &operator<<(std::ostream &os, const Case &c) { return os << c.label; }

class OptScanCase : public ::testing::TestWithParam<Case> {};

TEST_P(OptScanCase, LookupsThenFinish) {
  const Case &c = GetParam();
  Argv argv(c.words);
  int err = 0;
  for (size_t n = 0; n < c.lookups.size(); ++n) {
    const Lookup &l = c.lookups[n];
    SCOPED_TRACE("lookup " + std::to_string(n));
    // One slot more than count for the closing null, and a single slot when count is negative,
    // since the size must not wrap around.
    std::vector<char *> values(static_cast<size_t>(l.count > 0 ? l.count : 0) + 1,
                               nullptr);
    const int result = opt_lookup(argv.get(), l.letter, l.name, l.count,
                                  l.with_list ? values.data() : nullptr, &err);
    EXPECT_EQ(result, l.result);
    argv.check();
    if (result != 1) continue;
    std::vector<std::string> got;
    size_t k = 0;
    // The bound keeps a missing terminator from running past the list; k then equals values.size()
    // and the last check fails.
    for (; k < values.size() && values[k] != nullptr; ++k) {
      EXPECT_FALSE(argv.owns(values[k])) << "value " << k << " is not a copy";
      got.emplace_back(values[k]);
      // Each value is a heap copy that the caller frees.
      std::free(values[k]);
    }
    EXPECT_EQ(got, l.values);
    EXPECT_LT(k, values.size()) << "value list not null-terminated";
  }
  if (c.after_lookups) {
    EXPECT_EQ(argv.words(), *c.after_lookups);
  }
  EXPECT_EQ(opt_finish(argv.get(), &err), c.finish_result);
  argv.check();
  EXPECT_EQ(argv.length(), static_cast<size_t>(c.finish_result));
  EXPECT_EQ(err, c.err);
  EXPECT_EQ(argv.words(), c.final_words);
}

using W = std::vector<std::string>;

// A used letter leaves its word, and a word left with just '-' is removed; a word used as a value
// or matched by long name becomes the marker until opt_finish. So -o file x turns into @ x. With
// -ofile, looking up f first leaves -oile, and o then gets ile. When values are missing or taken
// the option is still removed, but an invalid request changes nothing. Lookups pass a lone - and
// stop at --, while the leftover check ends at either.
const Case kCases[] = {
    // Help lookup as start-up makes it.
    {"NoWords", {}, {L('h', "help", 0, 0)}, W{}, 1, 0, {}},
    {"HelpShort", {"-h"}, {L('h', "help", 0, 1)}, W{}, 1, 0, {}},
    {"HelpInBundleLeavesRest", {"-xh"}, {L('h', "help", 0, 1)}, W{"-x"}, 2, 8, {"-x"}},
    {"LetterAnywhereInWord", {"-eth1"}, {L('h', "help", 0, 1)}, W{"-et1"}, 2, 8, {"-et1"}},
    {"HelpLongWithIgnoredText", {"--help=3"}, {L('h', "help", 0, 1)}, W{"@"}, 1, 0, {}},
    {"LongNameMustMatchWhole",
     {"--helpme", "--hel"},
     {L('h', "help", 0, 0)},
     W{"--helpme", "--hel"},
     3,
     8,
     {"--helpme", "--hel"}},
    {"ShortSearchSkipsLongWords", {"--xh"}, {L('h', nullptr, 0, 0)}, {}, 2, 8, {"--xh"}},
    {"PlainWordHoldsNoOption", {"help", "\\-h"}, {L('h', "help", 0, 0)}, {}, 3, 0,
     {"help", "\\-h"}},
    {"NeitherLetterNorName", {"-h", "--help"}, {L(0, nullptr, 0, 0)}, {}, 3, 8,
     {"-h", "--help"}},
    {"SameOptionTwice", {"-h", "-h"}, {L('h', "help", 0, 1)}, W{"-h"}, 2, 8, {"-h"}},
    {"LetterTwiceInBundle",
     {"-hh"},
     {L('h', nullptr, 0, 1), L('h', nullptr, 0, 1), L('h', nullptr, 0, 0)},
     W{},
     1,
     0,
     {}},
    {"ShortSearchComesFirst", {"--help", "-h"}, {L('h', "help", 0, 1)}, W{"--help"}, 2, 8,
     {"--help"}},
    {"LongFoundWhenNoLetter", {"-x", "--help"}, {L('h', "help", 0, 1)}, W{"-x", "@"}, 2, 8,
     {"-x"}},

    // "-" and "--".
    {"LoneDashIsPositional", {"-"}, {L('-', "help", 0, 0)}, W{"-"}, 2, 0, {"-"}},
    {"LoneDashEndsLeftoverCheck", {"-", "-x"}, {}, {}, 3, 0, {"-", "-x"}},
    {"LookupPassesLoneDash", {"-", "-h"}, {L('h', "help", 0, 1)}, W{"-"}, 2, 0, {"-"}},
    {"ConsumedAfterLoneDashRemoved",
     {"a", "-", "-x", "-o", "v", "b"},
     {L('o', nullptr, 1, 1, {"v"})},
     W{"a", "-", "-x", "@", "b"},
     5,
     0,
     {"a", "-", "-x", "b"}},
    {"EndWordRemoved", {"eth0", "--"}, {}, {}, 2, 0, {"eth0"}},
    {"OnlyFirstEndWordRemoved", {"a", "--", "--", "-x"}, {}, {}, 4, 0, {"a", "--", "-x"}},
    {"SearchEndsAtEndWord",
     {"--", "-h", "--help"},
     {L('h', "help", 0, 0)},
     W{"--", "-h", "--help"},
     3,
     0,
     {"-h", "--help"}},
    {"EndWordAfterLoneDashRemoved", {"-", "--", "x"}, {}, {}, 3, 0, {"-", "x"}},

    // Short options with values.
    {"ValueInNextWord", {"-o", "file", "x"}, {L('o', nullptr, 1, 1, {"file"})}, W{"@", "x"},
     2, 0, {"x"}},
    {"GluedValue", {"-ofile", "x"}, {L('o', nullptr, 1, 1, {"file"})}, W{"x"}, 2, 0, {"x"}},
    {"GluedValueLeavesEarlierLetters",
     {"-abofile"},
     {L('o', nullptr, 1, 1, {"file"}), L('b', nullptr, 0, 1), L('a', nullptr, 0, 1)},
     W{},
     1,
     0,
     {}},
    {"GluedValueLeavesOneLetter", {"-aofile"}, {L('o', nullptr, 1, 1, {"file"})},
     W{"-a"}, 2, 8, {"-a"}},
    {"LetterLastTakesNextWord", {"-ao", "file"}, {L('o', nullptr, 1, 1, {"file"})},
     W{"-a", "@"}, 2, 8, {"-a"}},
    {"GluedValueHoldsTheLetter", {"-oxo"}, {L('o', nullptr, 1, 1, {"xo"})}, W{}, 1, 0, {}},
    {"ValueLettersAnswerEarlierLookups",
     {"-ofile"},
     {L('f', nullptr, 0, 1), L('o', nullptr, 1, 1, {"ile"})},
     W{},
     1,
     0,
     {}},
    {"GluedAndNextWords",
     {"-oa", "b", "c"},
     {L('o', nullptr, 2, 1, {"a", "b"})},
     W{"@", "c"},
     2,
     0,
     {"c"}},
    {"TwoValuesFromWords",
     {"-o", "a", "b", "c"},
     {L('o', nullptr, 2, 1, {"a", "b"})},
     W{"@", "@", "c"},
     2,
     0,
     {"c"}},
    {"ValueMayLookLikeOption", {"-o", "-x"}, {L('o', nullptr, 1, 1, {"-x"})}, W{"@"}, 1, 0,
     {}},
    {"ValueMayBeLoneDash", {"-o", "-"}, {L('o', nullptr, 1, 1, {"-"})}, W{"@"}, 1, 0, {}},
    {"ValueMayBeEndWord", {"-o", "--", "-x"}, {L('o', nullptr, 1, 1, {"--"})}, W{"@", "-x"},
     2, 8, {"-x"}},
    {"ValueListWithoutValues", {"-o"}, {L('o', nullptr, 0, 1)}, W{}, 1, 0, {}},

    // Long options with values.
    {"LongValueAfterEquals", {"--out=v"}, {L('o', "out", 1, 1, {"v"})}, W{"@"}, 1, 0, {}},
    {"LongEmptyValue", {"--out="}, {L(0, "out", 1, 1, {""})}, W{"@"}, 1, 0, {}},
    {"LongValueKeepsLaterEquals", {"--out=a=b"}, {L(0, "out", 1, 1, {"a=b"})}, W{"@"}, 1, 0,
     {}},
    {"LongValueInNextWord", {"--out", "v", "w"}, {L(0, "out", 1, 1, {"v"})}, W{"@", "@", "w"},
     2, 0, {"w"}},
    {"LongEqualsThenNextWord",
     {"--out=a", "b"},
     {L(0, "out", 2, 1, {"a", "b"})},
     W{"@", "@"},
     1,
     0,
     {}},
    {"LongWithoutValueIgnoresText", {"--out=v"}, {L(0, "out", 0, 1)}, W{"@"}, 1, 0, {}},

    // The backslash escape.
    {"EscapedDashValue", {"--out", "\\-5"}, {L(0, "out", 1, 1, {"-5"})}, W{"@", "@"}, 1, 0,
     {}},
    {"EscapedGluedValue", {"-o\\-x"}, {L('o', nullptr, 1, 1, {"-x"})}, W{}, 1, 0, {}},
    {"OnlyOneBackslashRemoved", {"-o", "\\\\x"}, {L('o', nullptr, 1, 1, {"\\x"})}, W{"@"}, 1,
     0, {}},
    {"LoneBackslashGivesEmpty", {"--out=\\"}, {L(0, "out", 1, 1, {""})}, W{"@"}, 1, 0, {}},
    {"InnerBackslashKept", {"-o", "a\\b"}, {L('o', nullptr, 1, 1, {"a\\b"})}, W{"@"}, 1, 0,
     {}},
    {"EscapedWordIsPositional", {"\\-x"}, {L('x', nullptr, 0, 0)}, W{"\\-x"}, 2, 0, {"\\-x"}},

    // The consumed marker.
    {"MarkerWordRemoved", {kMarker, "x"}, {}, {}, 2, 0, {"x"}},
    {"MarkerWordRefusedAsValue", {"-o", kMarker}, {L('o', nullptr, 1, 0)}, W{"@"}, 1, 4, {}},
    {"TakenValue",
     {"-o", "--x"},
     {L(0, "x", 0, 1), L('o', nullptr, 1, 0)},
     W{"@"},
     1,
     4,
     {}},
    {"TakenSecondValueKeepsFirstConsumed",
     {"-o", "a", kMarker, "b"},
     {L('o', nullptr, 2, 0)},
     W{"@", "@", "b"},
     2,
     4,
     {"b"}},
    {"LongTakenValueRemovesWord",
     {"--out", kMarker, "b"},
     {L(0, "out", 1, 0)},
     W{"@", "b"},
     2,
     4,
     {"b"}},

    // Missing values.
    {"ShortValueMissing", {"-o"}, {L('o', nullptr, 1, 0)}, W{}, 1, 2, {}},
    {"LongValueMissing", {"--out"}, {L('o', "out", 1, 0)}, W{}, 1, 2, {}},
    {"MissingValueKeepsOtherLetters", {"-ao"}, {L('o', nullptr, 1, 0)}, W{"-a"}, 2, 2 | 8,
     {"-a"}},
    {"GluedValueThenMissing", {"-aob"}, {L('o', nullptr, 2, 0)}, W{"-a"}, 2, 2 | 8, {"-a"}},
    {"SecondValueMissing", {"-o", "a"}, {L('o', nullptr, 2, 0)}, W{"@"}, 1, 2, {}},
    {"LongSecondValueMissing", {"--out=a", "b"}, {L(0, "out", 3, 0)}, W{"@"}, 1, 2, {}},

    // Invalid requests.
    {"NegativeCount", {"-o", "file"}, {L('o', nullptr, -1, 0)}, W{"-o", "file"}, 3, 1 | 8,
     {"-o", "file"}},
    {"NegativeCountLong", {"--out=v"}, {L(0, "out", -1, 0)}, W{"--out=v"}, 2, 1 | 8,
     {"--out=v"}},
    {"NegativeCountAbsent", {"x"}, {L('o', "out", -1, 0)}, W{"x"}, 2, 0, {"x"}},
    {"ValuesWithoutList", {"-o", "file"}, {NoList('o', nullptr, 1, 0)}, W{"-o", "file"}, 3,
     1 | 8, {"-o", "file"}},
    {"BitsAccumulate",
     {"-o", "-p"},
     {L('o', nullptr, -1, 0), L('p', nullptr, 1, 0)},
     W{"-o"},
     2,
     1 | 2 | 8,
     {"-o"}},
};

INSTANTIATE_TEST_SUITE_P(Table, OptScanCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &param) {
                           return std::string(param.param.label);
                         });

TEST(OptScan, ProgramNameIsNeverExamined) {
  Argv argv({"x"}, "prog");
  char **v = argv.get();
  std::string name = "-h";
  // Points entry 0 at a word that would match if it were searched. argv.check() is left out
  // because it expects the original pointer there.
  v[0] = name.data();
  int err = 0;
  EXPECT_EQ(opt_get(v, 'h', "help", nullptr, &err), 0);
  EXPECT_EQ(opt_finish(v, &err), 2);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(v[0], name.data());
  EXPECT_STREQ(v[0], "-h");
}

TEST(OptScan, EmptyVectorHasNoWords) {
  // The second null stands in entry 1, where the words would begin.
  char *v[] = {nullptr, nullptr};
  int err = 0;
  char *value = nullptr;
  EXPECT_EQ(opt_get(v, 'h', "help", nullptr, &err), 0);
  EXPECT_EQ(opt_get(v, 'o', "out", &value, &err), 0);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(opt_finish(v, &err), 0);
  EXPECT_EQ(err, 0);
  opt_remove(v, 0, 1);
  opt_drop_letter(v, 'h', 0);
  EXPECT_EQ(v[0], nullptr);
}

TEST(OptScan, NullErrorWordStillEditsVector) {
  Argv argv({"-ao", "-x"});
  // Two values without a list is an invalid request, so it fails before any edit and the vector is
  // unchanged.
  EXPECT_EQ(opt_lookup(argv.get(), 'o', nullptr, 2, nullptr, nullptr), 0);  // bit 1
  EXPECT_EQ(argv.words(), (W{"-ao", "-x"}));
  char *values[2] = {nullptr, nullptr};
  // Takes o from -ao and the next word as its value, even though -x looks like an option.
  EXPECT_EQ(opt_lookup(argv.get(), 'o', nullptr, 1, values, nullptr), 1);
  EXPECT_STREQ(values[0], "-x");
  std::free(values[0]);
  // Two entries remain, the program name and -a: the marker left by -x is gone even without an
  // error word.
  EXPECT_EQ(opt_finish(argv.get(), nullptr), 2);
  EXPECT_EQ(argv.words(), (W{"-a"}));
  argv.check();
}

TEST(OptScan, ErrorBitsAreNeverCleared) {
  Argv argv({"-h"});
  // 16 is none of the bits the table expects from the scanner, so it must come through unchanged.
  int err = 16;
  EXPECT_EQ(opt_get(argv.get(), 'h', nullptr, nullptr, &err), 1);
  EXPECT_EQ(opt_finish(argv.get(), &err), 1);
  EXPECT_EQ(err, 16);
}

TEST(OptScan, GetHandsOutOneValue) {
  Argv argv({"-vq", "--cmd=3:ls", "rest"});
  int err = 0;
  char *value = nullptr;
  EXPECT_EQ(opt_get(argv.get(), 'c', "cmd", &value, &err), 1);
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "3:ls");
  EXPECT_FALSE(argv.owns(value));
  std::free(value);

  char *untouched = nullptr;
  // An option that is absent gives 0 without an error bit; err below holds just the bit from -q.
  EXPECT_EQ(opt_get(argv.get(), 'n', "name", &untouched, &err), 0);
  EXPECT_EQ(untouched, nullptr);
  EXPECT_EQ(opt_get(argv.get(), 'v', nullptr, nullptr, &err), 1);
  // The word after -q is the consumed --cmd word.
  EXPECT_EQ(opt_get(argv.get(), 'q', nullptr, &untouched, &err), 0);
  EXPECT_EQ(untouched, nullptr);
  EXPECT_EQ(err, OPT_ERR_TAKEN);
  // -q left the vector although its value was refused, so the program name and "rest" are what
  // remains.
  EXPECT_EQ(opt_finish(argv.get(), &err), 2);
  EXPECT_EQ(argv.words(), W{"rest"});
  argv.check();
}

TEST(OptScan, GetIntConvertsLikeAtoi) {
  struct IntCase {
    std::vector<std::string> words;
    int result;
    int value;
  };
  // As with atoi, leading blanks and a sign are accepted, conversion ends at the first other
  // character, and text without digits gives 0 with success. A missing value leaves the 99 set
  // before the call.
  const IntCase cases[] = {
      {{"-n", "42"}, 1, 42},      {{"-n-7"}, 1, -7},         {{"--num=  +12x"}, 1, 12},
      {{"-n", "abc"}, 1, 0},      {{"--num", "\\-3"}, 1, -3}, {{"-n"}, 0, 99},
      {{"--num", "-5"}, 1, -5},
  };
  for (const IntCase &c : cases) {
    SCOPED_TRACE(c.words[0]);
    Argv argv(c.words);
    int err = 0;
    int value = 99;
    EXPECT_EQ(opt_get_int(argv.get(), 'n', "num", &value, &err), c.result);
    EXPECT_EQ(value, c.value);
    argv.check();
  }
}

TEST(OptScan, RemoveShiftsAndLeavesNulls) {
  Argv argv({"a", "b", "c", "d"});
  // Both ends belong to the range: entries 2 and 3 are b and c.
  opt_remove(argv.get(), 2, 3);
  EXPECT_EQ(argv.words(), (W{"a", "d"}));
  argv.check();
  opt_remove(argv.get(), 2, 10);  // last beyond the end
  EXPECT_EQ(argv.words(), (W{"a"}));
  argv.check();
  opt_remove(argv.get(), 2, 2);  // first beyond the end
  opt_remove(argv.get(), 1, 0);  // empty range
  opt_remove(argv.get(), 0, 0);  // the program name stays
  EXPECT_EQ(argv.words(), (W{"a"}));
  argv.check();
  opt_remove(argv.get(), 1, 1);
  EXPECT_EQ(argv.length(), 1u);
  argv.check();
}

TEST(OptScan, DropLetter) {
  Argv argv({"-abca", "x", "--ab", "-b"});
  // Drops the first a of -abca and keeps the second.
  opt_drop_letter(argv.get(), 'a', 1);
  EXPECT_EQ(argv.words(), (W{"-bca", "x", "--ab", "-b"}));
  opt_drop_letter(argv.get(), 'z', 1);  // absent
  opt_drop_letter(argv.get(), 'x', 2);  // not a short-option word
  // Entry 3 is --ab: a long-option word holds no letters to drop.
  opt_drop_letter(argv.get(), 'a', 3);
  EXPECT_EQ(argv.words(), (W{"-bca", "x", "--ab", "-b"}));
  opt_drop_letter(argv.get(), 'b', 4);  // nothing but '-' left: removed
  EXPECT_EQ(argv.words(), (W{"-bca", "x", "--ab"}));
  argv.check();
}

TEST(OptScan, Unescape) {
  const std::pair<std::string, std::string> cases[] = {
      {"\\-x", "-x"}, {"\\\\", "\\"}, {"\\", ""}, {"a\\", "a\\"}, {"", ""}, {"-x", "-x"},
  };
  for (const auto &[in, out] : cases) {
    // A writable copy, since the escape is removed in place; one leading backslash goes and a
    // later one stays.
    std::string s = in;
    opt_unescape(s.data());
    EXPECT_STREQ(s.c_str(), out.c_str()) << in;
  }
}

}  // namespace
