#include "client/config.h"
#include "wire/mac.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(Mac, FormatsLowerCaseWithColons) {
  const uint8_t mac[6] = {0x02, 0x00, 0xab, 0xcd, 0xef, 0x0a};
  char out[18];
  mac_format(mac, out);
  EXPECT_STREQ(out, "02:00:ab:cd:ef:0a");
}

// Every character: the 22 hexadecimal digits in either case have their
// value, everything else (the neighbours of each range among them) none.
TEST(Mac, HexDigitsInEitherCase) {
  for (int c = -128; c < 128; c++) {
    int want = -1;
    if (c >= '0' && c <= '9') want = c - '0';
    if (c >= 'a' && c <= 'f') want = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') want = c - 'A' + 10;
    EXPECT_EQ(mac_hex_digit(static_cast<char>(c)), want) << "character " << c;
  }
}

// An address in capitals is the same address as in small letters, in the
// client's words and in the server's options alike.
TEST(Mac, AddressesInEitherCase) {
  const uint8_t want[6] = {0xab, 0xcd, 0xef, 0xaf, 0xfa, 0x0f};
  for (const char *text : {"ab:cd:ef:af:fa:0f", "AB:CD:EF:AF:FA:0F", "Ab:cD:eF:Af:fA:0F"}) {
    SCOPED_TRACE(text);
    uint8_t mac[6] = {};
    ASSERT_EQ(config_parse_mac(text, mac), 0);
    EXPECT_EQ(memcmp(mac, want, 6), 0);
  }
}

}  // namespace
