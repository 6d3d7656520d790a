// Serial settings words, the terminal attributes they give, and the
// framing of console-log lines.
#include "server/consolelog.h"
#include "server/serial.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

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

TEST(SerialSettings, BadWordsNameTheWord) {
  struct Case {
    const char *text;
    const char *reason;
  };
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

TEST(SerialSettings, DevicePathEndsAtTheFirstComma) {
  std::string device, err;
  SerialSettings s;
  ASSERT_EQ(serial_parse_device("/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0,9600,8e1",
                                &device, &s, &err),
            0)
      << err;
  EXPECT_EQ(device, "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0");
  EXPECT_EQ(serial_format_settings(&s), "9600 8E1");
  ASSERT_EQ(serial_parse_device("/dev/ttyUSB0", &device, &s, &err), 0);
  EXPECT_EQ(serial_format_settings(&s), "115200 8N1");
  EXPECT_EQ(serial_parse_device(",9600", &device, &s, &err), -1);
  EXPECT_EQ(serial_parse_device("/dev/ttyS0,", &device, &s, &err), -1);
}

// The attributes set are raw at the asked settings, and read back the same.
TEST(SerialSettings, RawAttributes) {
  const char *texts[] = {"9600,7e2,rtscts", "115200", "300,5o1,xonxoff", "57600,6n2"};
  for (const char *text : texts) {
    SerialSettings s;
    serial_default_settings(&s);
    std::string err;
    ASSERT_EQ(serial_parse_settings(text, &s, &err), 0) << err;
    termios t;
    memset(&t, 0xff, sizeof t);  // whatever the device had before
    serial_make_raw(&t, &s);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u) << text;
    EXPECT_EQ(t.c_oflag & OPOST, 0u) << text;
    EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXANY | BRKINT), 0u) << text;
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL)) << text;
    EXPECT_EQ(t.c_cflag & HUPCL, 0u) << text;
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
  termios t{};
  serial_make_raw(&t, &s);
  EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD), static_cast<tcflag_t>(CS7 | PARENB | PARODD));
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
}

TEST(ConsoleLog, StampIsIso8601WithOffset) {
  struct tm local {};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 11;
  local.tm_mday = 5;
  local.tm_hour = 9;
  local.tm_min = 7;
  local.tm_sec = 3;
  char out[CONSOLELOG_STAMP_MAX];
  local.tm_gmtoff = 3600 + 30 * 60;
  consolelog_format_stamp(&local, 45, out);
  EXPECT_STREQ(out, "2026-12-05T09:07:03.045+01:30 ");
  local.tm_gmtoff = -5 * 3600;
  consolelog_format_stamp(&local, 999, out);
  EXPECT_STREQ(out, "2026-12-05T09:07:03.999-05:00 ");
  local.tm_gmtoff = 0;
  consolelog_format_stamp(&local, 0, out);
  EXPECT_STREQ(out, "2026-12-05T09:07:03.000+00:00 ");
}

// Every line that begins gets the stamp once, also across chunks.
TEST(ConsoleLog, LineFramingTable) {
  struct Case {
    std::vector<std::string> chunks;
    const char *with_stamp;
  };
  const Case cases[] = {
      {{"one\ntwo\n"}, "@one\n@two\n"},
      {{"par", "tial\n", "next"}, "@partial\n@next"},
      {{"a\n", "\n", "b"}, "@a\n@\n@b"},
      {{"\r\n\r\n"}, "@\r\n@\r\n"},
      {{"", "x\n", ""}, "@x\n"},
  };
  for (const Case &c : cases) {
    std::string stamped, plain, all;
    int start_stamped = 1, start_plain = 1;
    for (const std::string &chunk : c.chunks) {
      const uint8_t *bytes = reinterpret_cast<const uint8_t *>(chunk.data());
      consolelog_frame(&start_stamped, "@", bytes, chunk.size(), &stamped);
      consolelog_frame(&start_plain, nullptr, bytes, chunk.size(), &plain);
      all += chunk;
    }
    EXPECT_EQ(stamped, c.with_stamp) << all;
    EXPECT_EQ(plain, all);
  }
}

}  // namespace
