#include "server/core/config_file.h"
#include "server/core/options.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char *const LAB = "/etc/brantel/lab.conf";

TEST(ServerConfigFile, EveryLineOfAFullFile) {
  const std::string text =
      "# the lab's consoles\n"
      "\n"
      "interface eth1\n"
      "verbose\n"
      "quiet   # no notices\n"
      "idle 600\n"
      "allow 02:00:00:00:00:0a 02:00:00:00:00:0b\n"
      "allow 02:00:00:00:00:0c\n"
      "log-dir /var/log/brantel\n"
      "timestamps\n"
      "directory 99\n"
      "\t console 0 name=router-a serial "
      "/dev/serial/by-id/usb-FTDI_A-if00-port0,115200,8n1,logout=exit\\r\n"
      "console 1 name=shell program exec /sbin/agetty - 115200 xterm-256color\r\n"
      "console 2 name=top keep program top -d 2 # refreshed every 2 s\n"
      "console 3 program echo a#b  'x  y'\n"
      "console 4 serial /dev/ttyS1,9600,name=board\n";
  ServerConfig cfg;
  std::string err;
  ASSERT_EQ(server_config_file_parse(LAB, text, &cfg, &err), 0) << err;
  EXPECT_EQ(cfg.ifname, "eth1");
  EXPECT_EQ(cfg.verbose, 1);
  EXPECT_EQ(cfg.quiet, 1);
  EXPECT_EQ(cfg.idle_s, 600);
  EXPECT_TRUE(cfg.idle_given);
  ASSERT_EQ(cfg.allowed.size(), 3u);
  EXPECT_EQ(cfg.allowed[2].bytes[5], 0x0c);
  EXPECT_EQ(cfg.log_dir, "/var/log/brantel");
  EXPECT_EQ(cfg.log_timestamps, 1);
  EXPECT_EQ(cfg.directory, 99);
  ASSERT_EQ(cfg.consoles.size(), 5u);
  const ServerConsoleOption &a = cfg.consoles[0];
  EXPECT_EQ(a.kind, SERVER_CONSOLE_SERIAL);
  EXPECT_EQ(a.name, "router-a");
  EXPECT_EQ(a.device, "/dev/serial/by-id/usb-FTDI_A-if00-port0");
  EXPECT_EQ(a.serial.logout, "exit\r");
  EXPECT_EQ(a.line, 12);
  EXPECT_EQ(cfg.consoles[1].command, "exec /sbin/agetty - 115200 xterm-256color");
  EXPECT_EQ(cfg.consoles[1].name, "shell");
  EXPECT_FALSE(cfg.consoles[1].keep);
  EXPECT_TRUE(cfg.consoles[2].keep);
  EXPECT_EQ(cfg.consoles[2].command, "top -d 2");
  // The command is the rest of the line, as typed; '#' inside a word is the
  // command's.
  EXPECT_EQ(cfg.consoles[3].command, "echo a#b  'x  y'");
  EXPECT_EQ(cfg.consoles[3].name, "");
  EXPECT_EQ(cfg.consoles[4].name, "board");
  EXPECT_EQ(cfg.consoles[4].serial.speed, 9600u);

  // Nothing but comments: an empty configuration, defaults kept.
  ASSERT_EQ(server_config_file_parse(LAB, "# nothing yet\n\n   \n", &cfg, &err), 0);
  EXPECT_TRUE(cfg.consoles.empty());
  EXPECT_EQ(cfg.idle_s, SERVER_DEFAULT_IDLE_S);
  EXPECT_FALSE(cfg.idle_given);
  EXPECT_EQ(cfg.directory, -1);
}

TEST(ServerConfigFile, EachErrorWithItsLine) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string ok = "interface eth1\n";
  const Case cases[] = {
      {"console 2 program sh\nconsole 2 program top\n", "lab.conf:2: console 2 given twice"},
      {ok + "bogus 1\n", "lab.conf:2: unknown word 'bogus'"},
      {"Interface eth1\n", ":1: unknown word 'Interface'"},
      {"interface\n", ":1: interface takes one value"},
      {"interface eth1 eth2\n", ":1: interface takes one value"},
      {"interface 0123456789abcdef\n", ":1: bad interface name '0123456789abcdef'"},
      {ok + "interface eth2\n", ":2: interface given twice (first on line 1)"},
      {"verbose 2\n", ":1: verbose takes no value"},
      {"quiet\nquiet\n", ":2: quiet given twice"},
      {"idle\n", ":1: idle takes one value, SECONDS"},
      {"idle 1.5\n", ":1: bad idle time '1.5'"},
      {"idle 1000001\n", "expected seconds from 0 to 1000000"},
      {"allow\n", ":1: allow needs one station address or more"},
      {"allow 02:00:00:00:00:0a 02:00:00\n", ":1: bad station address '02:00:00'"},
      {"allow ff:ff:ff:ff:ff:ff\n", ":1: station address 'ff:ff:ff:ff:ff:ff' is a group"},
      {"log-dir\n", ":1: log-dir takes one value, DIR"},
      {"directory 100\n", ":1: bad directory console '100': expected N from 0 to 99"},
      {"directory 7\nconsole 7 program sh\n", ":2: console 7 is the directory console"},
      {"console 7 program sh\ndirectory 7\n", ":2: console 7 is the directory console"},
      {"console\n", ":1: console needs a number from 0 to 255"},
      {"console 256 program sh\n", ":1: console needs a number from 0 to 255"},
      {"console x1 program sh\n", ":1: console needs a number"},
      {"console 1\n", ":1: console 1: expected program COMMAND or serial DEVICE"},
      {"console 1 name=a\n", ":1: console 1: expected program COMMAND"},
      {"console 1 program\n", ":1: console 1: program needs a command"},
      {"console 1 program # only a comment\n", ":1: console 1: program needs a command"},
      {"console 1 kept program sh\n", ":1: console 1: unknown word 'kept'"},
      {"console 1 name=-x program sh\n", ":1: console 1: bad name '-x'"},
      {"console 1 name=a name=b program sh\n", ":1: console 1: name= is given twice"},
      {"console 1 name=a program sh\nconsole 2 name=a program sh\n",
       ":2: name a is given to console 1 already"},
      {"console 1 keep serial /dev/ttyS0\n", ":1: console 1: keep is a setting of a program"},
      {"console 1 serial\n", ":1: console 1: serial takes one word"},
      {"console 1 serial /dev/ttyS0 9600\n", ":1: console 1: serial takes one word"},
      {"console 1 serial /dev/ttyS0,9601\n", ":1: console 1: unsupported speed '9601'"},
      {"console 1 serial /dev/ttyS0\nconsole 2 serial /dev/ttyS0\n",
       ":2: device /dev/ttyS0 is offered twice"},
      {"# fine\n\nconsole 1 program sh\nconsole 1 program sh\n", ":4: console 1 given twice"},
      {std::string("console 1 program a\0b\n", 22), ":1: a NUL byte"},
  };
  for (const Case &c : cases) {
    ServerConfig cfg;
    std::string err;
    EXPECT_EQ(server_config_file_parse(LAB, c.text, &cfg, &err), -1) << c.text;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.text << " -> " << err;
    EXPECT_EQ(err.rfind(LAB, 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), std::string::npos) << err;
  }
}

// The command line adds to the file: its consoles and stations join the
// file's, its single values win, and a console number in both is an error.
TEST(ServerConfigFile, CommandLineAddsToTheFile) {
  ServerConfig file, cmd, all;
  std::string err;
  ASSERT_EQ(server_config_file_parse(LAB,
                                     "interface eth1\nidle 60\nlog-dir /a\n"
                                     "allow 02:00:00:00:00:0a\nconsole 0 program sh\n"
                                     "console 1 name=top program top\n",
                                     &file, &err),
            0)
      << err;
  cmd = ServerConfig{};
  cmd.verbose = 0;
  cmd.idle_s = SERVER_DEFAULT_IDLE_S;
  cmd.config_file = LAB;
  ASSERT_EQ(server_config_merge(&file, &cmd, &all, &err), 0) << err;
  EXPECT_EQ(all.ifname, "eth1");
  EXPECT_EQ(all.idle_s, 60);
  EXPECT_EQ(all.consoles.size(), 2u);
  EXPECT_EQ(server_config_check(&all, &err), 0) << err;

  cmd.ifname = "eth2";
  cmd.idle_s = 0;
  cmd.idle_given = true;
  cmd.log_timestamps = 1;
  cmd.directory = 5;
  cmd.allowed.push_back(ServerMac{{2, 0, 0, 0, 0, 0x0b}});
  ServerConsoleOption extra;
  extra.number = 2;
  extra.command = "cat";
  cmd.consoles.push_back(extra);
  ASSERT_EQ(server_config_merge(&file, &cmd, &all, &err), 0) << err;
  EXPECT_EQ(all.ifname, "eth2");
  EXPECT_EQ(all.idle_s, 0);
  EXPECT_EQ(all.log_dir, "/a");
  EXPECT_EQ(all.log_timestamps, 1);
  EXPECT_EQ(all.directory, 5);
  EXPECT_EQ(all.allowed.size(), 2u);
  ASSERT_EQ(all.consoles.size(), 3u);
  EXPECT_EQ(all.consoles[2].command, "cat");

  cmd.consoles[0].number = 1;
  EXPECT_EQ(server_config_merge(&file, &cmd, &all, &err), -1);
  EXPECT_EQ(err, std::string(LAB) + ":6: console 1 is given on the command line too");
  cmd.consoles[0].number = 2;
  cmd.consoles[0].name = "top";
  EXPECT_EQ(server_config_merge(&file, &cmd, &all, &err), -1);
  EXPECT_NE(err.find("name top is given to console 1 already"), std::string::npos) << err;
  cmd.consoles[0].name.clear();
  cmd.directory = 1;
  EXPECT_EQ(server_config_merge(&file, &cmd, &all, &err), -1);
  EXPECT_NE(err.find("console 1 is the directory console"), std::string::npos) << err;

  // What a whole configuration needs, file and command line together.
  ServerConfig empty;
  ASSERT_EQ(server_config_file_parse(LAB, "", &empty, &err), 0);
  empty.config_file = LAB;
  EXPECT_EQ(server_config_check(&empty, &err), -1);
  EXPECT_NE(err.find(": no console offered"), std::string::npos) << err;
  ASSERT_EQ(server_config_file_parse(LAB, "console 0 program sh\n", &empty, &err), 0);
  empty.config_file = LAB;
  EXPECT_EQ(server_config_check(&empty, &err), -1);
  EXPECT_NE(err.find(": no interface given"), std::string::npos) << err;
  ASSERT_EQ(server_config_file_parse(LAB, "interface e\ntimestamps\nconsole 0 program sh\n",
                                     &empty, &err),
            0);
  empty.config_file = LAB;
  EXPECT_EQ(server_config_check(&empty, &err), -1);
  EXPECT_NE(err.find("timestamps need a log directory"), std::string::npos) << err;
}

}  // namespace
