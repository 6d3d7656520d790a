// Serial settings words, the terminal attributes they give, and the
// framing of console-log lines.
#include "server/core/console_log.h"
#include "server/core/serial_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Each row is parsed over the defaults and written back, so whatever the text leaves out shows up
// with its default: "7o2" alone gives "115200 7O2". Words may come in any order and letter case,
// but the written form has a fixed order with the parity in upper case.
TEST(SerialSettings, WordsTable) {
  struct Case {
    const char *text;
    const char *want;  // serial_format_settings of the result
  };
  const Case cases[] = {
      {"9600", "9600 8N1"},
      {"115200,8n1", "115200 8N1"},
      {"9600,8e1", "9600 8E1"},
      {"8E1,9600", "9600 8E1"},
      {"7o2", "115200 7O2"},
      {"5N1,50", "50 5N1"},
      {"4000000,rtscts", "4000000 8N1 rtscts"},
      {"XONXOFF", "115200 8N1 xonxoff"},
      {"none,19200", "19200 8N1"},
  };
  for (const Case &c : cases) {
    SerialSettings s;
    serial_default_settings(&s);
    std::string err;
    ASSERT_EQ(serial_parse_settings(c.text, &s, &err), 0) << c.text << ": " << err;
    EXPECT_EQ(serial_format_settings(&s), c.want) << c.text;
  }
}

// A refusal returns -1, names the word at fault and leaves the settings as they were. "9600,19200"
// matters most for that last rule: its first word is good, so a parser that stored words as it
// went would fail the comparison.
TEST(SerialSettings, BadWordsNameTheWord) {
  struct Case {
    const char *text;
    // Looked for inside the message, so a row may give just a part of it, as the one for
    // 999999999999 does.
    const char *reason;
  };
  // Repeats go by kind of setting, not by spelling: "rtscts,none" is refused because both words
  // choose the flow control. In the last row the control byte comes back as '?', so the message
  // does not carry it to a terminal.
  const Case cases[] = {
      {"", "empty word"},
      {"9600,", "empty word"},
      {",8n1", "empty word"},
      {"9601", "unsupported speed '9601'"},
      {"0", "unsupported speed '0'"},
      {"999999999999", "unsupported speed"},
      {"9600,19200", "'19200' repeats"},
      {"8n1,7e1", "'7e1' repeats"},
      {"rtscts,none", "'none' repeats"},
      {"9n1", "unknown serial setting '9n1'"},
      {"8x1", "unknown serial setting '8x1'"},
      {"8n3", "unknown serial setting '8n3'"},
      {"8n1x", "unknown serial setting '8n1x'"},
      {"fast", "unknown serial setting 'fast'"},
      {"a\x01", "unknown serial setting 'a?'"},
  };
  for (const Case &c : cases) {
    SerialSettings s;
    serial_default_settings(&s);
    const SerialSettings before = s;
    std::string err;
    EXPECT_EQ(serial_parse_settings(c.text, &s, &err), -1) << c.text;
    EXPECT_NE(err.find(c.reason), std::string::npos) << c.text << " -> " << err;
    EXPECT_TRUE(serial_settings_equal(&s, &before)) << c.text << " changed the settings";
  }
}

// The path itself holds colons, dots and dashes, so nothing but a comma may end it.
TEST(SerialSettings, DevicePathEndsAtTheFirstComma) {
  std::string device, err;
  SerialSettings s;
  ASSERT_EQ(serial_parse_device("/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0,9600,8e1",
                                &device, &s, &err),
            0)
      << err;
  EXPECT_EQ(device, "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0");
  EXPECT_EQ(serial_format_settings(&s), "9600 8E1");
  // The struct still holds 9600 8E1 from the call above. Getting 115200 8N1 shows that a device
  // without settings resets it to the defaults.
  ASSERT_EQ(serial_parse_device("/dev/ttyUSB0", &device, &s, &err), 0);
  EXPECT_EQ(serial_format_settings(&s), "115200 8N1");
  EXPECT_EQ(serial_parse_device(",9600", &device, &s, &err), -1);
  // The trailing comma leaves an empty word, refused here as it is in "9600,".
  EXPECT_EQ(serial_parse_device("/dev/ttyS0,", &device, &s, &err), -1);
}

// The attributes set are raw at the asked settings, and read back the same.
TEST(SerialSettings, RawAttributes) {
  // Together the texts cover data sizes 5 to 8, the three parities, one and two stop bits, and
  // each kind of flow control.
  const char *texts[] = {"9600,7e2,rtscts", "115200", "300,5o1,xonxoff", "57600,6n2"};
  for (const char *text : texts) {
    SerialSettings s;
    serial_default_settings(&s);
    std::string err;
    ASSERT_EQ(serial_parse_settings(text, &s, &err), 0) << err;
    termios t;
    memset(&t, 0xff, sizeof t);  // whatever the device had before
    serial_make_raw(&t, &s);
    // The struct started with every bit set, so a flag that reads zero here was cleared by the
    // call.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u) << text;
    EXPECT_EQ(t.c_oflag & OPOST, 0u) << text;
    EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXANY | BRKINT), 0u) << text;
    // CREAD turns the receiver on, and CLOCAL keeps the modem status lines from mattering, as many
    // boards leave them unconnected.
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL)) << text;
    // With HUPCL set, the last close would lower the modem control lines.
    EXPECT_EQ(t.c_cflag & HUPCL, 0u) << text;
    // With VMIN 1 and VTIME 0 a blocking read waits for at least one byte and has no timeout.
    EXPECT_EQ(t.c_cc[VMIN], 1) << text;
    EXPECT_EQ(t.c_cc[VTIME], 0) << text;
    EXPECT_EQ(cfgetispeed(&t), serial_speed_code(s.speed)) << text;
    SerialSettings back;
    serial_read_settings(&t, &back);
    EXPECT_EQ(serial_format_settings(&back), serial_format_settings(&s)) << text;
  }
  SerialSettings s;
  serial_default_settings(&s);
  s.parity = SERIAL_PARITY_ODD;
  s.data_bits = 7;
  // Zeroed this time, the reverse of the loop above: a bit that must be on cannot be there as a
  // leftover.
  termios t{};
  serial_make_raw(&t, &s);
  // CSIZE is a field of several bits, so the whole of it is compared; testing CS7 alone would also
  // pass for CS8.
  EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD), static_cast<tcflag_t>(CS7 | PARENB | PARODD));
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
}

// logout= and dtr: what the board gets when its owner leaves.
TEST(SerialSettings, LogoutAndDtrWords) {
  struct Case {
    const char *text;
    const char *logout;  // bytes expected; null: the settings are refused
    // Given apart from the text because one row expects a zero byte, where strlen would stop.
    size_t logout_len;
    bool dtr;
    const char *reason;  // for a refusal: part of the message
  };
  // The doubled backslashes are C++ quoting: "\\x03" reaches the parser as four characters and
  // becomes one byte, so the first row gives 1 + 4 + 1 = 6. Commas split words before escapes are
  // read, so a comma has to be written \x2c, and "logout=\\x,9600" fails on the word "logout=\x".
  const Case cases[] = {
      {"logout=\\x03exit\\r", "\x03" "exit\r", 6, false, nullptr},
      {"9600,LOGOUT=exit\\n,dtr", "exit\n", 5, true, nullptr},
      {"dtr", "", 0, true, nullptr},
      {"logout=a\\\\b\\x2c\\x00\\xFf", "a\\b,\0\xff", 6, false, nullptr},
      {"logout=\\x41x", "Ax", 2, false, nullptr},
      {"logout=a=b c", "a=b c", 5, false, nullptr},
      {"logout=\\q", nullptr, 0, false, "serial setting 'logout=\\q': unknown escape '\\q'"},
      {"logout=a\\", nullptr, 0, false, "'logout=a\\': unknown escape '\\'"},
      {"logout=\\x4", nullptr, 0, false, "'logout=\\x4': \\x needs exactly two hexadecimal"},
      {"logout=\\x4g", nullptr, 0, false, "\\x needs exactly two"},
      {"logout=\\x,9600", nullptr, 0, false, "'logout=\\x': \\x needs"},
      {"logout=\\t", nullptr, 0, false, "unknown escape '\\t'"},
      {"logout=", nullptr, 0, false, "'logout=': no bytes to send"},
      {"logout", nullptr, 0, false, "'logout' needs the bytes to send"},
      {"logout=a,logout=b", nullptr, 0, false, "'logout=b' repeats"},
      {"dtr,DTR", nullptr, 0, false, "'DTR' repeats"},
      {"dtr=1", nullptr, 0, false, "unknown serial setting 'dtr=1'"},
  };
  for (const Case &c : cases) {
    SerialSettings s;
    serial_default_settings(&s);
    std::string err;
    const int r = serial_parse_settings(c.text, &s, &err);
    if (c.logout == nullptr) {
      EXPECT_EQ(r, -1) << c.text;
      EXPECT_NE(err.find(c.reason), std::string::npos) << c.text << " -> " << err;
      EXPECT_EQ(err.find('\n'), std::string::npos) << err;
      continue;
    }
    ASSERT_EQ(r, 0) << c.text << ": " << err;
    EXPECT_EQ(s.logout, std::string(c.logout, c.logout_len)) << c.text;
    EXPECT_EQ(s.dtr, c.dtr) << c.text;
    // Written back as the log shows it, the bytes read the same again.
    std::string again;
    // The "dtr" row has no bytes to write back.
    if (!s.logout.empty()) {
      const std::string shown = serial_escape_bytes(s.logout);
      // A bare comma in the shown form would end the word early if it were given to logout= again.
      EXPECT_EQ(shown.find(','), std::string::npos) << shown;
      ASSERT_EQ(serial_parse_escapes(shown.data(), shown.size(), &again, &err), 0) << shown;
      EXPECT_EQ(again, s.logout) << shown;
    }
  }
}

// Below /dev the rest of the path is kept with its slashes turned into underscores, so pts/3
// becomes pts_3. Elsewhere the last part alone gives the name.
TEST(SerialLock, NameTextAndProcessId) {
  EXPECT_EQ(serial_lock_name("/dev/ttyUSB0"), "LCK..ttyUSB0");
  EXPECT_EQ(serial_lock_name("/dev/ttyS1"), "LCK..ttyS1");
  EXPECT_EQ(serial_lock_name("/dev/pts/3"), "LCK..pts_3");
  EXPECT_EQ(serial_lock_name("/srv/boards/uart0"), "LCK..uart0");
  // The number is padded with spaces to ten columns and ended by a line break.
  EXPECT_EQ(serial_lock_text(1234), "      1234\n");
  EXPECT_EQ(serial_lock_text(4194304), "   4194304\n");

  struct Case {
    std::string text;
    pid_t pid;
  };
  // Leading spaces and one line break are allowed, and the break may be missing. Zero, a sign, a
  // second break, trailing letters and a number too large for a process id all give -1.
  const Case cases[] = {
      {"      1234\n", 1234}, {"1234\n", 1234},     {"1234", 1234},  {"  77", 77},
      {"", -1},               {"\n", -1},           {"     0\n", -1}, {"12a\n", -1},
      {"-5\n", -1},           {"1234\n\n", -1},     {"99999999999\n", -1},
      {std::string("\xd2\x04\0\0", 4), -1},  // the old binary form: no process id here
  };
  for (const Case &c : cases)
    EXPECT_EQ(serial_lock_pid(c.text.data(), c.text.size()), c.pid) << '"' << c.text << '"';
}

// Where the log directory is looked up: its name in the directory above.
TEST(ConsoleLog, DirectorySplitIntoParentAndName) {
  struct Case {
    const char *dir, *parent, *name;
  };
  // Repeated and trailing slashes are dropped. A bare name gets "." as its parent, and the root
  // gets "." as its name, so looking the name up in the parent still leads to the directory.
  const Case cases[] = {
      {"/var/log/brantel", "/var/log", "brantel"},
      {"/var/log/brantel//", "/var/log", "brantel"},
      {"/var//brantel", "/var", "brantel"},
      {"/logs", "/", "logs"},
      {"logs", ".", "logs"},
      {"a/b", "a", "b"},
      {"/", "/", "."},
      {"//", "/", "."},
  };
  for (const Case &c : cases) {
    std::string parent, name;
    consolelog_split_dir(c.dir, &parent, &name);
    EXPECT_EQ(parent, c.parent) << c.dir;
    EXPECT_EQ(name, c.name) << c.dir;
  }
}

}  // namespace
