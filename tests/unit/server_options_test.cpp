#include "server/options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Writable copies of the words, as the process receives them.
struct Argv {
  std::vector<std::vector<char>> store;
  std::vector<char *> ptrs;
  explicit Argv(std::vector<std::string> words) {
    words.insert(words.begin(), "brantel-server");
    for (const std::string &w : words) {
      store.emplace_back(w.begin(), w.end());
      store.back().push_back('\0');
    }
    for (auto &s : store) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
  }
};

ServerOptResult parse(std::vector<std::string> words, ServerConfig *cfg,
                      std::string *err) {
  Argv a(std::move(words));
  return server_parse_options(a.ptrs.data(), cfg, err);
}

TEST(ServerOptions, ConsolesVerboseAndDevice) {
  ServerConfig cfg;
  std::string err;
  ASSERT_EQ(parse({"-v", "-c", "0:exec bash -i", "-c1:top", "--console=255:cat",
                   "veth0"},
                  &cfg, &err),
            SERVER_OPT_RUN)
      << err;
  EXPECT_EQ(cfg.verbose, 1);
  EXPECT_EQ(cfg.ifname, "veth0");
  ASSERT_EQ(cfg.consoles.size(), 3u);
  EXPECT_EQ(cfg.consoles[0].number, 0);
  EXPECT_EQ(cfg.consoles[0].command, "exec bash -i");
  EXPECT_EQ(cfg.consoles[1].number, 1);
  EXPECT_EQ(cfg.consoles[1].command, "top");
  EXPECT_EQ(cfg.consoles[2].number, 255);
  EXPECT_EQ(cfg.consoles[2].command, "cat");
}

// Letters of a glued command must not answer other options' lookups.
TEST(ServerOptions, GluedCommandKeepsItsLetters) {
  ServerConfig cfg;
  std::string err;
  ASSERT_EQ(parse({"-vc0:vi -h", "eth1"}, &cfg, &err), SERVER_OPT_RUN) << err;
  EXPECT_EQ(cfg.verbose, 1);
  ASSERT_EQ(cfg.consoles.size(), 1u);
  EXPECT_EQ(cfg.consoles[0].command, "vi -h");
}

TEST(ServerOptions, Help) {
  ServerConfig cfg;
  std::string err;
  EXPECT_EQ(parse({"-h"}, &cfg, &err), SERVER_OPT_HELP);
  EXPECT_EQ(parse({"--help"}, &cfg, &err), SERVER_OPT_HELP);
}

// Help and version win over errors in the other words; a glued command's
// letters do not answer them.
TEST(ServerOptions, HelpAndVersionWinOverErrors) {
  ServerConfig cfg;
  std::string err;
  EXPECT_EQ(parse({"-V"}, &cfg, &err), SERVER_OPT_VERSION);
  EXPECT_EQ(parse({"--version"}, &cfg, &err), SERVER_OPT_VERSION);
  EXPECT_EQ(parse({"-c", "999:sh", "-x", "-V"}, &cfg, &err), SERVER_OPT_VERSION);
  EXPECT_EQ(parse({"-c", "999:sh", "-h"}, &cfg, &err), SERVER_OPT_HELP);
  EXPECT_EQ(parse({"eth0", "-c"}, &cfg, &err.assign("")), SERVER_OPT_ERROR);
  EXPECT_EQ(parse({"-V", "-h"}, &cfg, &err), SERVER_OPT_HELP);
  ASSERT_EQ(parse({"-c0:Vim", "eth1"}, &cfg, &err), SERVER_OPT_RUN) << err;
  EXPECT_EQ(cfg.consoles[0].command, "Vim");
}

TEST(ServerOptions, ErrorsGiveOneLine) {
  struct Case {
    std::vector<std::string> words;
    const char *reason;
  };
  const Case cases[] = {
      {{}, "no console offered"},
      {{"eth0"}, "no console offered"},
      {{"-v", "eth0"}, "no console offered"},
      {{"-c", "0:sh"}, "no interface given"},
      {{"-c", "0:sh", "eth0", "eth1"}, "one interface expected"},
      {{"-c", "0:sh", "-c", "0:top", "eth0"}, "console 0 is offered twice"},
      {{"-c", "00:sh", "-c", "0:top", "eth0"}, "console 0 is offered twice"},
      {{"-c", "256:sh", "eth0"}, "bad console '256:sh'"},
      {{"-c", "-1:sh", "eth0"}, "bad console '-1:sh'"},
      {{"-c", "1000:sh", "eth0"}, "bad console"},
      {{"-c", "0", "eth0"}, "bad console '0'"},
      {{"-c", "0:", "eth0"}, "bad console '0:'"},
      {{"-c", ":sh", "eth0"}, "bad console ':sh'"},
      {{"-c", "x:sh", "eth0"}, "bad console 'x:sh'"},
      {{"eth0", "-c"}, "option -c needs a value"},
      {{"-x", "-c", "0:sh", "eth0"}, "unknown option -x"},
      {{"--bogus", "-c", "0:sh", "eth0"}, "unknown option --bogus"},
      {{"-c", "0:sh", "0123456789abcdef"}, "bad interface name"},
  };
  for (const Case &c : cases) {
    ServerConfig cfg;
    std::string err;
    std::string line;
    for (const std::string &w : c.words) line += w + " ";
    EXPECT_EQ(parse(c.words, &cfg, &err), SERVER_OPT_ERROR) << line;
    EXPECT_NE(err.find(c.reason), std::string::npos) << line << "-> " << err;
    EXPECT_EQ(err.find('\n'), std::string::npos) << line;
  }
}

TEST(ServerOptions, ConsoleSpec) {
  ServerConsoleOption option;
  ASSERT_EQ(server_parse_console_option("7:echo a:b", &option), 0);
  EXPECT_EQ(option.number, 7);
  EXPECT_EQ(option.command, "echo a:b");
  EXPECT_EQ(server_parse_console_option("255:x", &option), 0);
  EXPECT_EQ(server_parse_console_option(" 1:x", &option), -1);
  EXPECT_EQ(server_parse_console_option("+1:x", &option), -1);
}

}  // namespace
