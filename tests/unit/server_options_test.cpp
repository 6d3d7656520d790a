/*
 * Runs command lines through server_parse_options and checks the result code, the filled
 * ServerConfig and the error text. The command-line checks go through parse(), which builds a
 * writable, null-ended argument array with Argv for the length of one call and passes on the
 * caller's config and error string. Several tests hand the same config to one call after another,
 * so they also rely on a parse starting from defaults. Refused command lines sit in one table with
 * the expected message fragments, and the last test calls server_parse_console_option directly.
 */
#include "server/core/options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The default brantel-server(8) gives for -i.
static_assert(SERVER_DEFAULT_IDLE_S == 600, "");

// Writable copies of the words, as the process receives them.
struct Argv {
  // store owns the bytes and ptrs points into them, so the two must live and die together: a
  // copied Argv would still point into the buffers of the first.
  std::vector<std::vector<char>> store;
  std::vector<char *> ptrs;
  // Takes the list by value because it puts the program name in front; callers list just the words
  // after it, so {} stands for a bare call.
  explicit Argv(std::vector<std::string> words) {
    words.insert(words.begin(), "brantel-server");
    for (const std::string &w : words) {
      store.emplace_back(w.begin(), w.end());
      // The iterator range brings no terminator, and without this one a reader of the C string
      // would run past the buffer: "-c" is stored as three bytes.
      store.back().push_back('\0');
    }
    // A second loop, since the push_back above may move a word's buffer; a pointer taken before it
    // would dangle.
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
  // Three spellings of one option: value in the next word, glued to the letter, and after = in the
  // long form. 255 is accepted, 256 is refused in the table of errors below.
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
  EXPECT_EQ(cfg.quiet, 0);
  // -q, alone, bundled or long; a q inside a glued command is the command's.
  for (const std::vector<std::string> &words :
       {std::vector<std::string>{"-q", "-c0:sh", "eth0"}, {"-vq", "-c0:sh", "eth0"},
        {"--quiet", "-c0:sh", "eth0"}}) {
    ASSERT_EQ(parse(words, &cfg, &err), SERVER_OPT_RUN) << err;
    EXPECT_EQ(cfg.quiet, 1) << words[0];
  }
  // Here c takes the rest of its word, so the value is "0:quit -q" and the command "quit -q".
  ASSERT_EQ(parse({"-c0:quit -q", "eth0"}, &cfg, &err), SERVER_OPT_RUN) << err;
  EXPECT_EQ(cfg.quiet, 0);
}

// Letters of a glued command must not answer other options' lookups.
TEST(ServerOptions, GluedCommandKeepsItsLetters) {
  ServerConfig cfg;
  std::string err;
  // v takes no value, so the scan goes on to c, which takes "0:vi -h" whole. Were the h read as an
  // option, the result would be SERVER_OPT_HELP.
  ASSERT_EQ(parse({"-vc0:vi -h", "eth1"}, &cfg, &err), SERVER_OPT_RUN) << err;
  EXPECT_EQ(cfg.verbose, 1);
  ASSERT_EQ(cfg.consoles.size(), 1u);
  EXPECT_EQ(cfg.consoles[0].command, "vi -h");
}

TEST(ServerOptions, SerialConsolesAndLogs) {
  ServerConfig cfg;
  std::string err;
  // The first colon ends the number and the first comma ends the device, so the colon inside the
  // by-path name stays in the path. In -Tl the T is a flag and l takes the rest of the word as the
  // directory.
  ASSERT_EQ(parse({"-s", "0:/dev/serial/by-path/pci-0:1.0-port0,9600,7e1", "-c1:top",
                   "-s2:/dev/serial/by-id/usb-Silicon_Labs-if00", "-Tl/var/log/consoles", "--serial=3:/dev/ttyS1,rtscts",
                   "eth0"},
                  &cfg, &err),
            SERVER_OPT_RUN)
      << err;
  EXPECT_EQ(cfg.log_dir, "/var/log/consoles");
  EXPECT_EQ(cfg.log_timestamps, 1);
  // Program and serial consoles share one list in command-line order, so indexes 0 to 3 follow -s,
  // -c, -s, --serial.
  ASSERT_EQ(cfg.consoles.size(), 4u);
  EXPECT_EQ(cfg.consoles[0].kind, SERVER_CONSOLE_SERIAL);
  EXPECT_EQ(cfg.consoles[0].device, "/dev/serial/by-path/pci-0:1.0-port0");
  EXPECT_EQ(serial_format_settings(&cfg.consoles[0].serial), "9600 7E1");
  EXPECT_EQ(cfg.consoles[1].kind, SERVER_CONSOLE_PROGRAM);
  EXPECT_EQ(cfg.consoles[1].command, "top");
  // A glued device path keeps its letters ('c' and 's' included).
  EXPECT_EQ(cfg.consoles[2].number, 2);
  EXPECT_EQ(cfg.consoles[2].device, "/dev/serial/by-id/usb-Silicon_Labs-if00");
  EXPECT_EQ(serial_format_settings(&cfg.consoles[2].serial), "115200 8N1");
  EXPECT_EQ(cfg.consoles[3].device, "/dev/ttyS1");
  EXPECT_EQ(serial_format_settings(&cfg.consoles[3].serial), "115200 8N1 rtscts");

  // A glued logout with letters of other options in it (v, h, V) is all value.
  ASSERT_EQ(parse({"-s4:/dev/ttyS2,logout=\\x03vhV exit\\r,dtr", "eth0"}, &cfg, &err),
            SERVER_OPT_RUN)
      << err;
  ASSERT_EQ(cfg.consoles.size(), 1u);
  // The parser receives the escapes as text and turns \x03 into the byte 3 and \r into a carriage
  // return. In the expected literal the hex escape ends at v, which is no hex digit; a letter from
  // a to f there would be swallowed.
  EXPECT_EQ(cfg.consoles[0].serial.logout, "\x03vhV exit\r");
  EXPECT_TRUE(cfg.consoles[0].serial.dtr);
  EXPECT_EQ(cfg.verbose, 0);

  ASSERT_EQ(parse({"--log-dir", "/tmp/l", "-c", "0:sh", "eth0"}, &cfg, &err), SERVER_OPT_RUN)
      << err;
  EXPECT_EQ(cfg.log_dir, "/tmp/l");
  EXPECT_EQ(cfg.log_timestamps, 0);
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
  // 999 is out of range and -x is unknown, and both stand before -V, so a parse cannot give up at
  // the first bad word.
  EXPECT_EQ(parse({"-c", "999:sh", "-x", "-V"}, &cfg, &err), SERVER_OPT_VERSION);
  EXPECT_EQ(parse({"-c", "999:sh", "-h"}, &cfg, &err), SERVER_OPT_HELP);
  // Neither help nor version is asked for, so the missing value counts. assign returns the string
  // itself, which clears err and passes its address in one expression.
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
  // Several rows sit just past a limit: 256 for a console, 100 for the directory, 1000001 for idle
  // seconds, 33 characters for a name, 16 for an interface (Linux allows 15). Numbers are compared
  // by value, so 00 and 0 clash. An option that needs a value takes the next word even if it
  // begins with a dash, hence "bad idle time '-c'". A group address has the lowest bit of its
  // first byte set, as ff and 33 do, while 02 does not.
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
      {{"-c", "0,kept:sh", "eth0"}, "bad console '0,kept:sh'"},
      {{"-c", "0,keep", "eth0"}, "bad console '0,keep'"},
      {{"-c", "0,break=\\x1cb:sh", "eth0"},
       "bad console '0,break=\\x1cb:sh': break= is a setting of a serial line (-s "
       "N:DEVICE,SETTINGS): a program console has none"},
      {{"-c", "0,ready=login:sh", "eth0"}, "ready= is a setting of a serial line"},
      {{"-c", "0,keep:", "eth0"}, "bad console"},
      {{"-c", ",keep:sh", "eth0"}, "bad console"},
      {{"-i", "-c", "0:sh", "eth0"}, "bad idle time '-c'"},
      {{"-c", "0:sh", "eth0", "-i"}, "option -i needs a value"},
      {{"-i", "1.5", "-c", "0:sh", "eth0"}, "bad idle time '1.5'"},
      {{"-i", "", "-c", "0:sh", "eth0"}, "bad idle time ''"},
      {{"-i", "1000001", "-c", "0:sh", "eth0"}, "expected seconds from 0 to 1000000"},
      {{"-i", "99999999999999999999", "-c", "0:sh", "eth0"}, "bad idle time"},
      {{"-a", "02:00:00:00:00", "-c", "0:sh", "eth0"}, "bad station address '02:00:00:00:00'"},
      {{"-a", "02:00:00:00:00:001", "-c", "0:sh", "eth0"}, "bad station address"},
      {{"-a", "02:00:00:00:00:0g", "-c", "0:sh", "eth0"}, "bad station address"},
      {{"-a", "02:00:00:00:00:01:", "-c", "0:sh", "eth0"}, "bad station address"},
      {{"-a", "ff:ff:ff:ff:ff:ff", "-c", "0:sh", "eth0"}, "is a group address"},
      {{"-a", "33:33:00:00:00:01", "-c", "0:sh", "eth0"}, "is a group address"},
      {{"-c", "0:sh", "eth0", "-a"}, "option -a needs a value"},
      {{"-s", "0:/dev/ttyS0,9601", "eth0"}, "bad serial console '0:/dev/ttyS0,9601': unsupported speed '9601'"},
      {{"-s", "0:,9600", "eth0"}, "bad serial console '0:,9600': no device path"},
      {{"-s", "0:/dev/ttyS0,logout=exit\\z", "eth0"},
       "bad serial console '0:/dev/ttyS0,logout=exit\\z': serial setting 'logout=exit\\z': "
       "unknown escape '\\z'"},
      {{"-s", "/dev/ttyS0", "eth0"}, "expected N:DEVICE[,SETTINGS]"},
      {{"-s", "0:/dev/ttyS0", "-c", "0:sh", "eth0"}, "console 0 is offered twice"},
      {{"-s", "0:/dev/ttyS0", "-s", "1:/dev/ttyS0,9600", "eth0"}, "device /dev/ttyS0 is offered twice"},
      {{"eth0", "-s"}, "option -s needs a value"},
      {{"-c", "0:sh", "-l", "/a", "-l", "/b", "eth0"}, "option -l is given twice"},
      {{"-c", "0:sh", "-l", "", "eth0"}, "option -l needs a directory"},
      {{"-c", "0:sh", "-T", "eth0"}, "option -T needs -l DIR"},
      {{"-c", "0,name=-a:sh", "eth0"}, "bad console '0,name=-a:sh': bad name '-a': it begins"},
      {{"-c", "0,name=12:sh", "eth0"}, "bad name '12': it holds a letter"},
      {{"-c", "0,name=a/b:sh", "eth0"}, "bad name 'a/b': letters, digits"},
      {{"-c", "0,name=:sh", "eth0"}, "bad name '': 1 to 32 characters"},
      {{"-c", "0,name=" + std::string(33, 'a') + ":sh", "eth0"}, "1 to 32 characters"},
      {{"-c", "0,name=a,name=b:sh", "eth0"}, "name= is given twice"},
      {{"-c", "0,name=a:sh", "-c", "1,name=a:sh", "eth0"}, "name a is given to console 0 already"},
      {{"-c", "0,name=a:sh", "-s", "1:/dev/ttyS0,name=a", "eth0"}, "name a is given to console 0"},
      {{"-s", "1:/dev/ttyS0,keep", "eth0"}, "keep is a setting of a program console"},
      {{"-d", "100", "-c", "0:sh", "eth0"}, "bad directory console '100': expected N from 0 to 99"},
      {{"-d", "9", "-c", "9:sh", "eth0"}, "console 9 is the directory console"},
      {{"-c", "9:sh", "--directory=9", "eth0"}, "console 9 is the directory console"},
      {{"-d", "1", "-d", "2", "-c", "0:sh", "eth0"}, "option -d is given twice"},
      {{"-f", "", "eth0"}, "option -f needs a file"},
  };
  for (const Case &c : cases) {
    // Fresh for each row, so that no message or console left by an earlier row can satisfy a
    // check.
    ServerConfig cfg;
    std::string err;
    std::string line;
    for (const std::string &w : c.words) line += w + " ";
    EXPECT_EQ(parse(c.words, &cfg, &err), SERVER_OPT_ERROR) << line;
    EXPECT_NE(err.find(c.reason), std::string::npos) << line << "-> " << err;
    EXPECT_EQ(err.find('\n'), std::string::npos) << line;
  }
}

TEST(ServerOptions, IdleTimeAllowListAndKeptConsoles) {
  ServerConfig cfg;
  std::string err;
  ASSERT_EQ(parse({"-c", "0:sh", "eth0"}, &cfg, &err), SERVER_OPT_RUN) << err;
  EXPECT_EQ(cfg.idle_s, SERVER_DEFAULT_IDLE_S);
  EXPECT_TRUE(cfg.allowed.empty());
  EXPECT_FALSE(cfg.consoles[0].keep);

  // -i 0 is in range and is then overridden by the bundle -vi30, where v is a flag and i takes 30.
  // Addresses add up instead, and both upper-case digits and one-digit groups are read:
  // 2:0:0:0:0:b gives 02 00 00 00 00 0b.
  ASSERT_EQ(parse({"-i", "0", "-a", "02:00:00:00:00:0A", "--allow=2:0:0:0:0:b", "-c",
                   "0,keep:top", "-c1:sh", "-vi30", "eth0"},
                  &cfg, &err),
            SERVER_OPT_RUN)
      << err;
  EXPECT_EQ(cfg.idle_s, 30);  // the last -i counts
  EXPECT_EQ(cfg.verbose, 1);
  ASSERT_EQ(cfg.allowed.size(), 2u);
  const uint8_t a[6] = {0x02, 0, 0, 0, 0, 0x0a}, b[6] = {0x02, 0, 0, 0, 0, 0x0b};
  EXPECT_EQ(memcmp(cfg.allowed[0].bytes, a, 6), 0);
  EXPECT_EQ(memcmp(cfg.allowed[1].bytes, b, 6), 0);
  ASSERT_EQ(cfg.consoles.size(), 2u);
  EXPECT_TRUE(cfg.consoles[0].keep);
  EXPECT_EQ(cfg.consoles[0].command, "top");
  EXPECT_FALSE(cfg.consoles[1].keep);
  // ",keep" only right after the number: in the command it is the command's.
  ASSERT_EQ(parse({"-c", "2:echo 3,keep:x", "eth0"}, &cfg, &err), SERVER_OPT_RUN);
  EXPECT_FALSE(cfg.consoles[0].keep);
  EXPECT_EQ(cfg.consoles[0].command, "echo 3,keep:x");
}

TEST(ServerOptions, NamesDirectoryAndFile) {
  ServerConfig cfg;
  std::string err;
  // Settings before the colon come in either order. "top -d 2" belongs to the first word's
  // command; read as an option, its -d would make the later -d 99 a second one, which is an error.
  ASSERT_EQ(parse({"-c", "0,name=shell,keep:top -d 2", "-c1,keep,name=a.b_c-9:sh",
                   "-s", "2:/dev/ttyS0,9600,name=router-a,logout=exit\\r", "-d", "99", "eth0"},
                  &cfg, &err),
            SERVER_OPT_RUN)
      << err;
  ASSERT_EQ(cfg.consoles.size(), 3u);
  EXPECT_EQ(cfg.consoles[0].name, "shell");
  EXPECT_TRUE(cfg.consoles[0].keep);
  EXPECT_EQ(cfg.consoles[0].command, "top -d 2");
  EXPECT_EQ(cfg.consoles[1].name, "a.b_c-9");
  EXPECT_EQ(cfg.consoles[2].name, "router-a");
  EXPECT_EQ(cfg.consoles[2].device, "/dev/ttyS0");
  EXPECT_EQ(cfg.consoles[2].serial.speed, 9600u);
  EXPECT_EQ(cfg.consoles[2].serial.logout, "exit\r");
  EXPECT_EQ(cfg.directory, 99);
  // Without -f the directory is none; with it, neither a console nor the
  // interface is needed yet.
  ASSERT_EQ(parse({"-c", "0:sh", "eth0"}, &cfg, &err), SERVER_OPT_RUN);
  // None has to be -1, as 0 is a valid directory number.
  EXPECT_EQ(cfg.directory, -1);
  ASSERT_EQ(parse({"-f", "/etc/brantel/lab.conf"}, &cfg, &err), SERVER_OPT_RUN) << err;
  EXPECT_EQ(cfg.config_file, "/etc/brantel/lab.conf");
  EXPECT_TRUE(cfg.ifname.empty());
  // With a config file -T passes without -l, which the error table refuses on a command line that
  // has no -f.
  ASSERT_EQ(parse({"--config=lab.conf", "-T", "eth2"}, &cfg, &err), SERVER_OPT_RUN) << err;
  EXPECT_EQ(cfg.ifname, "eth2");
}

TEST(ServerOptions, ConsoleSpec) {
  ServerConsoleOption option;
  std::string why;
  ASSERT_EQ(server_parse_console_option("7:echo a:b", &option, &why), 0);
  EXPECT_EQ(option.number, 7);
  EXPECT_EQ(option.command, "echo a:b");
  EXPECT_EQ(server_parse_console_option("255:x", &option, &why), 0);
  // A digit must come first. strtol would skip the blank and accept the plus sign, so a conversion
  // by strtol alone is not enough.
  EXPECT_EQ(server_parse_console_option(" 1:x", &option, &why), -1);
  EXPECT_EQ(server_parse_console_option("+1:x", &option, &why), -1);
}

}  // namespace
