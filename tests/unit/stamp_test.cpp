// The time that opens a log's lines with -T (both programs' logs), and
// where it goes.
#include "plumbing/stamp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Stamp, Iso8601WithOffset) {
  struct tm local {};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 11;
  local.tm_mday = 5;
  local.tm_hour = 9;
  local.tm_min = 7;
  local.tm_sec = 3;
  char out[STAMP_MAX];
  local.tm_gmtoff = 3600 + 30 * 60;
  stamp_format(&local, 45, out);
  EXPECT_STREQ(out, "2026-12-05T09:07:03.045+01:30 ");
  local.tm_gmtoff = -5 * 3600;
  stamp_format(&local, 999, out);
  EXPECT_STREQ(out, "2026-12-05T09:07:03.999-05:00 ");
  local.tm_gmtoff = 0;
  stamp_format(&local, 0, out);
  EXPECT_STREQ(out, "2026-12-05T09:07:03.000+00:00 ");
}

// Every line that begins gets the stamp once, also across chunks.
TEST(Stamp, LineFramingTable) {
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
      stamp_frame(&start_stamped, "@", bytes, chunk.size(), &stamped);
      stamp_frame(&start_plain, nullptr, bytes, chunk.size(), &plain);
      all += chunk;
    }
    EXPECT_EQ(stamped, c.with_stamp) << all;
    EXPECT_EQ(plain, all);
  }
}

}  // namespace
