// What the server tells its operator and its service manager: the start
// line, the status line and block, and the notification protocol's pieces.
#include "server/core/sd_notify.h"
#include "server/core/options.h"
#include "server/core/status_report.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

const uint8_t OWNER[6] = {0x02, 0, 0, 0, 0, 0xa1};

// Console 0 a program, console 1 a serial device with a logout string that
// no report may show.
ServerState two_consoles() {
  ServerConfig cfg;
  std::string err;
  // The option scanner edits the words: writable copies.
  std::vector<std::string> words = {"brantel-server", "-c", "0:/bin/login", "-s",
                                    "1:/dev/ttyUSB0,9600,logout=s3cr\\x03t\\r", "eth1"};
  std::vector<char *> argv;
  // Points into words, which must not grow after this loop.
  for (std::string &w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  EXPECT_EQ(server_parse_options(argv.data(), &cfg, &err), SERVER_OPT_RUN) << err;
  ServerState state;
  server_state_init(&state, &cfg);
  const uint8_t own[6] = {0x02, 0, 0, 0, 0, 0x0b};
  // Set by hand, as the options above carry no address; have_own_mac tells the reports to print
  // it.
  memcpy(state.own_mac, own, 6);
  state.have_own_mac = 1;
  return state;
}

// Goes through server_apply_attachment, so that owner, start time and attach count come from the
// server's own code; at_ms is the clock the reports measure from.
void attach(ServerState *state, size_t i, long long at_ms) {
  ServerAction a{};
  a.kind = SERVER_ACT_ATTACH;
  a.console = static_cast<int>(i);
  memcpy(a.station, OWNER, 6);
  a.at_ms = at_ms;
  server_apply_attachment(state, &a);
}

TEST(Report, StartLineNamesInterfaceAddressAndEachConsoleButNoLogoutBytes) {
  ServerState state = two_consoles();
  const std::string line = report_start_line(&state, "eth1", 400);
  EXPECT_EQ(line,
            "eth1 02:00:00:00:00:0b: console 0 (program /bin/login), "
            "console 1 (serial /dev/ttyUSB0 9600 8N1)");
  EXPECT_EQ(line.find("s3cr"), std::string::npos);
  // Without a known address, none; a command's line end stays on the line.
  state.have_own_mac = 0;
  // The line break must come out as ?, since the report is one line. The 40 characters end right
  // after "console 1", which leaves its serial details out of the comparison.
  state.consoles[0].program.command = "a\nb";
  EXPECT_EQ(report_start_line(&state, "eth1", 400).substr(0, 40),
            "eth1: console 0 (program a?b), console 1");
}

// A serial console handed over without a pause or a ready string is said
// to show the next station the last session's tail.
TEST(Report, StartLineSaysWhenASerialConsoleHasNoHandOver) {
  ServerState state = two_consoles();
  const std::string none =
      "; no hand-over: the next station sees what the board printed after the last one left";
  struct Case {
    long long settle_ms;
    const char *ready;
    bool said;
  };
  // Either a pause or a ready string silences the note, and 1 ms is pause enough; the note shows
  // when both are missing.
  const Case cases[] = {{0, "", true}, {0, "login: ", false}, {1, "", false}, {500, "", false}};
  for (const Case &c : cases) {
    state.consoles[1].serial.settings.settle_ms = c.settle_ms;
    state.consoles[1].serial.settings.ready = c.ready;
    EXPECT_EQ(report_start_line(&state, "eth1", 400),
              "eth1 02:00:00:00:00:0b: console 0 (program /bin/login), "
              "console 1 (serial /dev/ttyUSB0 9600 8N1" + (c.said ? none : std::string()) + ")")
        << c.settle_ms << " " << c.ready;
  }
}

TEST(Report, StartLineCountsWhatDoesNotFit) {
  ServerState state = two_consoles();
  // The limit of 40 is no hard cut: the result has 74 characters. The first console is named whole
  // and the rest are counted.
  const std::string line = report_start_line(&state, "eth1", 40);
  EXPECT_EQ(line, "eth1 02:00:00:00:00:0b: console 0 (program /bin/login), and 1 more console");
}

TEST(Report, StatusTextShowsOwnersAbsentDevicesAndADownInterface) {
  ServerState state = two_consoles();
  // Interface name, whether it is up, and frames dropped at the socket.
  ReportLink link{"eth1", true, 0};
  // The serial console's device is not open yet: absent.
  EXPECT_EQ(report_status_text(&state, &link, 1000),
            "eth1: 2 consoles, 0 attached, 1 device absent (1 /dev/ttyUSB0)");
  attach(&state, 0, 1000);
  // 7 is not opened here; a descriptor number set is enough for the device to count as present.
  state.consoles[1].fd = 7;
  link.up = false;
  EXPECT_EQ(report_status_text(&state, &link, 1000),
            "eth1 is down: 2 consoles, 1 attached (0 by 02:00:00:00:00:a1)");
}

TEST(Report, StatusTextOfManyOwnersStaysShort) {
  ServerState state;
  ServerConfig cfg{};
  for (int i = 0; i < 256; i++) {
    ServerConsoleOption o;
    o.number = i;
    o.command = "x";
    cfg.consoles.push_back(o);
  }
  server_state_init(&state, &cfg);
  for (size_t i = 0; i < 256; i++) attach(&state, i, 0);
  ReportLink link{"eth1", true, 0};
  const std::string text = report_status_text(&state, &link, NOTIFY_STATUS_MAX);
  // The closing count may run past the limit; 20 characters are allowed for it.
  EXPECT_LE(text.size(), NOTIFY_STATUS_MAX + 20);
  EXPECT_NE(text.find("256 attached (0 by 02:00:00:00:00:a1, 1 by"), std::string::npos) << text;
  EXPECT_NE(text.find(" more)"), std::string::npos) << text;
}

TEST(Report, StatusBlockHasOwnerSinceIdleBytesAndDrops) {
  ServerState state = two_consoles();
  ServerConsole &c = state.consoles[0];
  c.program.pid = 4242;
  // Attached at 10 s, last input at 70 s, report at 110 s: 100 s attached, 40 s idle.
  attach(&state, 0, 10000);
  // An input action moves the idle clock; the byte counts below are set by hand.
  ServerAction key{};
  key.kind = SERVER_ACT_WRITE_INPUT;
  key.console = 0;
  memcpy(key.station, OWNER, 6);
  key.at_ms = 70000;
  server_apply_attachment(&state, &key);
  c.stats.bytes_in = 12;
  c.stats.bytes_out = 3456;
  c.stats.input_dropped = 7;
  ReportLink link{"eth1", true, 9};
  // 100 s after the attach; the wall clock reads 100 s after the epoch.
  const std::vector<std::string> lines = report_status_block(&state, &link, 110000, 100000);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "status: eth1 02:00:00:00:00:0b up, 2 consoles, 1 attached; "
                      "9 frames dropped at the socket");
  // The start is the wall clock less the time attached, 100000 - (110000 - 10000) = 0 ms, so the
  // date is the first day of the epoch.
  EXPECT_NE(lines[1].find("console 0: program /bin/login, pid 4242; attached 02:00:00:00:00:a1 "
                          "since 1970-01-01 "),
            std::string::npos)
      << lines[1];
  EXPECT_NE(lines[1].find("(100 s), idle 40 s; 12 bytes in, 3456 bytes out, 1 attach; "
                          "dropped: 7 bytes of input"),
            std::string::npos)
      << lines[1];
  EXPECT_EQ(lines[2], "console 1: serial /dev/ttyUSB0 9600 8N1, device absent; free; "
                      "0 bytes in, 0 bytes out, 0 attaches; dropped: 0 bytes of input");
}

TEST(Notify, AddressIsAPathOrAnAbstractName) {
  sockaddr_un a;
  socklen_t len = 0;
  ASSERT_EQ(notify_parse_address("/run/systemd/notify", &a, &len), 0);
  EXPECT_STREQ(a.sun_path, "/run/systemd/notify");
  // The path's 19 characters and its terminator count, 20 in all.
  EXPECT_EQ(len, offsetof(sockaddr_un, sun_path) + strlen("/run/systemd/notify") + 1);
  ASSERT_EQ(notify_parse_address("@brantel/x", &a, &len), 0);
  EXPECT_EQ(a.sun_path[0], '\0');
  EXPECT_EQ(std::string(a.sun_path + 1, 9), "brantel/x");
  // The @ became the leading null byte. An abstract name is bounded by the length alone, so 1 + 9
  // bytes are counted; a counted terminator would belong to the name.
  EXPECT_EQ(len, offsetof(sockaddr_un, sun_path) + 10);  // no terminator
  // One character more than sun_path holds, even before a terminator.
  const std::string too_long = "/" + std::string(sizeof a.sun_path, 'x');
  for (const char *bad : {"", "@", "relative", "vsock:2:1234", too_long.c_str()})
    EXPECT_EQ(notify_parse_address(bad, &a, &len), -1) << bad;
  EXPECT_EQ(notify_parse_address(nullptr, &a, &len), -1);
}

TEST(Notify, WatchdogIsHalfTheIntervalForThisProcessOnly) {
  struct Case {
    // As the environment gives them: microseconds and a process id as text, either of them
    // possibly missing.
    const char *usec, *pid;
    long long ms;
  } cases[] = {
      {"30000000", nullptr, 15000}, {"30000000", "77", 15000}, {"30000000", "78", -1},
      {"1000", nullptr, 1},         {"0", nullptr, -1},        {"abc", nullptr, -1},
      {"-5", nullptr, -1},          {nullptr, nullptr, -1},    {"99999999999999999999", nullptr, -1},
  };
  // This process is 77, so "78" means the watchdog is another's: -1. 30000000 us is 30 s, half of
  // it 15000 ms; 1000 us would halve to 0.5 ms and comes out as 1.
  for (const Case &c : cases)
    EXPECT_EQ(notify_watchdog_interval_ms(c.usec, c.pid, 77), c.ms)
        << (c.usec ? c.usec : "(none)") << " " << (c.pid ? c.pid : "(none)");
}

TEST(Notify, FieldValueNeverAddsALine) {
  // The protocol reads one assignment a line, so an unreplaced \n would make READY=1 a message of
  // its own. Break and return become one space each.
  EXPECT_EQ(notify_field("STATUS", "a\nREADY=1\r"), "STATUS=a READY=1 \n");
  EXPECT_EQ(notify_field("STATUS", ""), "STATUS=\n");
}

}  // namespace
