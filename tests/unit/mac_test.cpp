/*
 * Checks that a six-byte address prints as 17 characters plus a terminating null.
 */
#include "wire/mac.h"

#include <gtest/gtest.h>

namespace {

TEST(Mac, FormatsLowerCaseWithColons) {
  const uint8_t mac[6] = {0x02, 0x00, 0xab, 0xcd, 0xef, 0x0a};
  char out[18];
  mac_format(mac, out);
  EXPECT_STREQ(out, "02:00:ab:cd:ef:0a");
}

}  // namespace
