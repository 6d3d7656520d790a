/*
 * Checks that a ring keeps just the newest bytes that fit its capacity. The tests push strings and
 * compare what is left by draining a copy, so the ring under test can be looked at between pushes
 * and then used further.
 */
#include "server/ring.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string contents(const ServerRing *ring) {
  ServerRing copy = *ring;
  std::string out;
  const uint8_t *at;
  size_t n;
  // Content that wraps can come in more than one run, so the loop goes on until a front of 0
  // bytes.
  while ((n = server_ring_front(&copy, &at)) > 0) {
    out.append(reinterpret_cast<const char *>(at), n);
    server_ring_drop(&copy, n);
  }
  return out;
}

void push_latest(ServerRing *r, const std::string &s) {
  server_ring_push_latest(r, reinterpret_cast<const uint8_t *>(s.data()), s.size());
}

TEST(ServerRing, KeepsTheLatestBytesAcrossTheWrap) {
  ServerRing r;
  server_ring_init(&r, 8);
  push_latest(&r, "abcde");
  EXPECT_EQ(contents(&r), "abcde");
  push_latest(&r, "fgh");
  EXPECT_EQ(contents(&r), "abcdefgh");
  push_latest(&r, "ij");
  EXPECT_EQ(contents(&r), "cdefghij");
  // Leaves "fghij"; five more bytes make ten, so the oldest two, "fg", go.
  server_ring_drop(&r, 3);
  push_latest(&r, "klmno");
  EXPECT_EQ(contents(&r), "hijklmno");
  push_latest(&r, "0123456789XYZ");  // more than the capacity at once
  EXPECT_EQ(contents(&r), "56789XYZ");
}

TEST(ServerRing, BacklogOfSixteenKilobytes) {
  ServerRing r;
  server_ring_init(&r, 16384);
  std::string all;
  for (int i = 0; i < 3000; i++) all += "line " + std::to_string(i) + "\n";
  // 28890 bytes in pieces of 700, which do not divide 16384, so pieces straddle the wrap.
  for (size_t at = 0; at < all.size(); at += 700)
    push_latest(&r, all.substr(at, 700));
  EXPECT_EQ(r.len, 16384u);
  EXPECT_EQ(contents(&r), all.substr(all.size() - 16384));
}

}  // namespace
