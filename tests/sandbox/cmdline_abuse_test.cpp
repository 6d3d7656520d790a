// brantel's command line: help and version, unknown options, bad -w
// values, unusable words and words that lose, then hostile lines: very long words, thousands of words,
// empty words, the consumed marker's bytes, bytes that are not UTF-8 and
// words with line breaks. Each ends in a clear result (an exit status with
// its one-line message, a normal run, or the waiting line for a name that is
// no interface), never in a death by signal.
#include "brantel_version.h"
#include "plumbing/clock.h"
#include "tests/support/proc.h"
#include "tests/support/sandbox.h"

#include <net/if.h>

#include <string>
#include <vector>

namespace {

// Thousands of words, or words of 100 kB, take the program longer to start
// and to read than a plain command line (more so in a sanitizer build).
constexpr int HUGE_ARGV_WAIT_MS = 10000;
const std::string USAGE = "brantel [DEV] [CONSOLE] [DESTMAC] [(scan|debug)]\n";
const std::string SYNTAX = "Syntax error in arguments.\n";
const std::string WAITING = "Waiting for interface to be available\n";
// execve refuses a single word of 128 KiB or more.
constexpr size_t LONG_WORD = 100000;

enum Outcome {
  RUNS,       // starts on bt0, then ends at the end of its input with status 0
  USAGE_0,    // the usage text, status 0
  VERSION_0,  // the version line, status 0
  SYNTAX_2,   // the syntax-error line, status 2
  REFUSED_2   // one line on stderr, status 2
};

struct AbuseCase {
  std::string name;
  std::vector<std::string> args;
  Outcome outcome;
  // REFUSED_2: what the line names; RUNS: a warning line stderr holds.
  std::string said = "";
};

std::vector<std::string> many(const std::string &first, const std::string &word, size_t n) {
  std::vector<std::string> v;
  if (!first.empty()) v.push_back(first);
  v.insert(v.end(), n, word);
  return v;
}

std::vector<AbuseCase> cases() {
  std::string long_mac = "00:11:22:33:44:55";
  while (long_mac.size() < LONG_WORD) long_mac += ":66";
  std::string bad_mac = "zz";
  bad_mac.append(LONG_WORD, ':');
  return {
      // The help option wins over everything else on the line, then the
      // version option over the rest.
      {"-h", {"-h"}, USAGE_0},
      {"--help", {"--help"}, USAGE_0},
      {"help before an unknown option", {"-h", "-x"}, USAGE_0},
      {"help after an unknown option", {"-x", "--help"}, USAGE_0},
      {"help after words", {"bt0", "3", "debug", "--help"}, USAGE_0},
      {"help after version", {"-V", "-h"}, USAGE_0},
      {"-V", {"-V"}, VERSION_0},
      {"--version", {"--version"}, VERSION_0},
      {"version before an unknown option", {"-V", "-x"}, VERSION_0},
      {"version before a bad wait", {"bt0", "--version", "-w", "abc"}, VERSION_0},
      {"version as the wait's value", {"-w", "-V"}, VERSION_0},
      {"unknown option", {"-x"}, SYNTAX_2},
      {"unknown long option", {"--bogus"}, SYNTAX_2},
      {"unknown option after a word", {"bt0", "-x"}, SYNTAX_2},
      // A value of -w that is missing or no usable number of seconds.
      {"wait without value", {"-w"}, REFUSED_2, "-w/--wait needs a value"},
      {"long wait without value", {"bt0", "scan", "--wait"}, REFUSED_2, "-w/--wait needs a value"},
      {"wait 0", {"-w", "0"}, REFUSED_2, "-w/--wait: '0'"},
      {"wait -3", {"-w", "-3"}, REFUSED_2, "-w/--wait: '-3'"},
      {"wait abc", {"-w", "abc", "bt0"}, REFUSED_2, "-w/--wait: 'abc'"},
      {"wait 1e99", {"-w", "1e99"}, REFUSED_2, "-w/--wait: '1e99'"},
      {"wait nan", {"--wait=nan"}, REFUSED_2, "-w/--wait: 'nan'"},
      {"wait inf", {"--wait", "inf", "scan"}, REFUSED_2, "-w/--wait: 'inf'"},
      {"wait empty", {"--wait="}, REFUSED_2, "-w/--wait: ''"},
      {"wait over a day", {"-w", "86401"}, REFUSED_2, "-w/--wait: '86401'"},
      // --until: only with -w, never in a scan, its escapes well formed.
      {"until without wait", {"-u", "$ ", "bt0"}, REFUSED_2, "-u/--until needs -w SECONDS"},
      {"until in a scan", {"-w", "1", "--until=x", "bt0", "scan"}, REFUSED_2,
       "-u/--until ends a connection, not a scan"},
      {"until bad escape", {"-w", "1", "-u", "a\\q"}, REFUSED_2,
       "-u/--until: 'a\\q' (unknown escape \\q)"},
      {"until empty", {"-w", "1", "--until="}, REFUSED_2, "-u/--until: '' (an empty text)"},
      // Words that cannot be used, named in the line.
      {"sixteen characters", {"bt0", "abcdefghijklmnop"}, REFUSED_2, "abcdefghijklmnop"},
      {"empty group", {"bt0", "00::11:22:33:44:55"}, REFUSED_2, "00::11:22:33:44:55"},
      {"group not hexadecimal", {"bt0", "zz:00:00:00:00:00"}, REFUSED_2, "zz:00:00:00:00:00"},
      {"empty sixth group", {"bt0", "00:11:22:33:44:"}, REFUSED_2, "00:11:22:33:44:"},
      // Words that lose to the first of their kind are named.
      {"losing interface", {"bt0", "nosuch"}, RUNS,
       "brantel: \"nosuch\" ignored: the interface is bt0\n"},
      {"three digits", {"bt0", "100"}, RUNS,
       "brantel: \"100\" ignored: the interface is bt0 (console numbers have at most two "
       "digits)\n"},
      {"long interface name", {std::string(LONG_WORD, 'a')}, REFUSED_2},
      {"long address, six groups used", {"bt0", long_mac}, RUNS},
      {"long address, bad first group", {"bt0", bad_mac}, REFUSED_2},
      {"long option", {"bt0", "--" + std::string(LONG_WORD, 'x')}, SYNTAX_2},
      {"long bundle holding h", {"-" + std::string(LONG_WORD, 'q') + "h"}, USAGE_0},
      {"long bundle without h", {"bt0", "-" + std::string(LONG_WORD, 'q')}, SYNTAX_2},
      {"thousands of console words", many("bt0", "7", 5000), RUNS,
       "brantel: 4991 more words ignored\n"},
      {"thousands of debug words", many("bt0", "debug", 5000), RUNS},
      {"thousands of options", many("bt0", "-x", 5000), SYNTAX_2},
      {"thousands of help options", many("", "-h", 5000), USAGE_0},
      {"thousands of empty words", many("bt0", "", 5000), RUNS},  // they lose to bt0
      {"empty interface name", {""}, REFUSED_2},
      {"thousands of markers", many("bt0", "\x01\x02", 5000), RUNS},
      {"thousands of end-of-options words", many("bt0", "--", 5000), RUNS},
      {"marker then option", {"bt0", "\x01\x02", "-x"}, SYNTAX_2},
      {"marker bytes reversed", {"bt0", "\x02\x01", "\x01"}, RUNS},
      {"not UTF-8", {"bt0", "\xff\xfe", "\xc3\x28", "\x80", "\xed\xa0\x80"}, RUNS},
      {"not UTF-8 option", {"bt0", "-\xff"}, SYNTAX_2},
      {"not UTF-8 address group", {"bt0", "\xff:\xfe"}, REFUSED_2},
      {"not UTF-8 long name", {std::string(16, '\xff')}, REFUSED_2},
      {"line break in an address", {"bt0", "zz\n:11"}, REFUSED_2},
      {"line break in a long name", {"bt0", "abcdefgh\nijklmnop"}, REFUSED_2},
      {"help after end of options", {"bt0", "--", "-h"}, RUNS},
  };
}

// The text without the warnings about words that lose (client/config.h).
std::string without_warnings(const std::string &err) {
  std::string kept;
  for (const std::string &line : text_lines(err)) {
    if (line.rfind("brantel: \"", 0) == 0) continue;
    if (line.rfind("brantel: ", 0) == 0 && line.find(" more words ignored") != std::string::npos)
      continue;
    kept += line + "\n";
  }
  return kept;
}

bool client_is_up() {
  int flags = netns_link_flags(VETH_CLIENT_IF);
  return flags >= 0 && (flags & IFF_UP) != 0;
}

class CmdlineAbuse : public SandboxTest {
 protected:
  CmdlineAbuse() { veth.client_up = false; }
};

// A line that does not run touches nothing: the interface, down before,
// is still down after it.
TEST_F(CmdlineAbuse, EveryLineGivesAClearResult) {
  for (const AbuseCase &c : cases()) {
    SCOPED_TRACE(c.name);
    if (c.outcome != RUNS) {
      ASSERT_OK(netns_link_set_up(VETH_CLIENT_IF, false));
    }
    // A run on pipes goes to a server named by its address: without one it
    // would scan first, which is not what these words are about.
    std::vector<std::string> args = c.args;
    bool named = false;
    for (const std::string &w : args) named = named || w.find(':') != std::string::npos;
    if (c.outcome == RUNS && !named) args.insert(args.begin() + 1, "02:00:00:00:00:0a");
    Child p;
    ASSERT_OK(child_spawn(&p, BRANTEL_BIN, args));
    child_close_stdin(&p);
    const bool debug = c.args.size() > 1 && c.args[1] == "debug";
    int code = -1;
    // Fails on a death by signal (a sanitizer's abort included) or a hang.
    ASSERT_OK(child_wait_exit(&p, HUGE_ARGV_WAIT_MS, &code));
    switch (c.outcome) {
      case RUNS:
        EXPECT_EQ(code, 0) << child_describe(&p);
        // Standard input is a pipe: at debug level 1 or more that is said.
        // Words that lose are named first, a few lines at most.
        EXPECT_EQ(without_warnings(p.err), std::string(debug ? "ERROR tcgetattr!\n" : "") +
                                               "Use CTRL-] to close connection.\nread() EOF\n");
        EXPECT_LE(text_count(p.err, "\n"), 3 + 9) << p.err.substr(0, 400);  // 8 named, 1 count
        EXPECT_NE(p.err.find(c.said), std::string::npos) << p.err.substr(0, 400);
        break;
      case USAGE_0:
        EXPECT_EQ(code, 0);
        EXPECT_EQ(p.out, USAGE);
        EXPECT_EQ(p.err, "");
        break;
      case VERSION_0:
        EXPECT_EQ(code, 0);
        EXPECT_EQ(p.out, "brantel " BRANTEL_VERSION "\n");
        EXPECT_EQ(p.err, "");
        break;
      case SYNTAX_2:
        EXPECT_EQ(code, 2);
        EXPECT_EQ(p.out, SYNTAX);
        EXPECT_EQ(p.err, "");
        break;
      case REFUSED_2:
        EXPECT_EQ(code, 2);
        EXPECT_EQ(p.out, "");
        EXPECT_EQ(text_count(p.err, "\n"), 1) << "not one line: " << p.err.substr(0, 200);
        EXPECT_EQ(p.err.back(), '\n');
        EXPECT_NE(p.err.find(c.said), std::string::npos) << p.err.substr(0, 200);
        break;
    }
    if (c.outcome != RUNS) {
      EXPECT_FALSE(client_is_up());
    }
    if (debug) {
      EXPECT_EQ(text_count(p.out, "Debug mode\n"), 5000);
    }
  }
}

// A name that is no interface is waited for without end: the waiting line
// comes once a second until the test ends the run, and nothing else does.
TEST_F(CmdlineAbuse, NameThatIsNoInterfaceWaits) {
  const std::vector<std::vector<std::string>> lines = {
      {"\xff\xfe\x80"}, {"\x01"}, {"-"}, {"bt0\x01"}, {"\x01\x02\x03"}, {std::string(15, '\xff')},
  };
  for (const auto &args : lines) {
    SCOPED_TRACE(testing::PrintToString(args));
    Child p;
    ASSERT_OK(child_spawn(&p, BRANTEL_BIN, args));
    ASSERT_OK(child_wait_for(&p, CHILD_STDOUT, WAITING, WAIT_MS));
    const long long first = clock_now_ms();
    ASSERT_OK(child_wait_for(&p, CHILD_STDOUT, WAITING, WAIT_MS, 2));
    // A second's pause lies between two lines. The test may see the first
    // one late, which only shortens what it measures, by far less than
    // half a second; a retry without its pause puts them a millisecond apart.
    EXPECT_GE(clock_now_ms() - first, 500) << text_count(p.out, WAITING) << " waiting lines";
    ASSERT_TRUE(child_running(&p));
    child_kill(&p);
    for (const std::string &line : text_lines(p.out)) EXPECT_EQ(line + "\n", WAITING);
  }
}

}  // namespace
