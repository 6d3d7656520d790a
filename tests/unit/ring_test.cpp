// The byte ring over a plain buffer: both ways of appending, the spans it
// is read through, and raising the wrap point over wrapped bytes.
#include "plumbing/ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct Fixture {
  std::vector<uint8_t> storage;
  Ring r{};
  explicit Fixture(size_t size, size_t storage_size = 0)
      : storage(std::max(size, storage_size)) {
    ring_init(&r, storage.data(), size);
  }
  bool bounded(const std::string &s) { return ring_push_bounded(&r, s.data(), s.size()); }
  void latest(const std::string &s) { ring_push_latest(&r, s.data(), s.size()); }
  // Everything held, in order.
  std::string held() const {
    const uint8_t *span[2];
    size_t len[2];
    std::string s;
    const int n = ring_peek(&r, span, len);
    for (int i = 0; i < n; i++) s.append(reinterpret_cast<const char *>(span[i]), len[i]);
    return s;
  }
  // Takes n bytes off the front, as a write of n would.
  std::string take(size_t n) {
    std::string s = held().substr(0, n);
    ring_drop(&r, n);
    return s;
  }
};

// Pieces go in and come out in order across the wrap; a piece that does not
// fit whole is refused whole and leaves the ring as it was, and later pieces
// that fit still go.
TEST(RingBounded, KeepsOrderAcrossTheWrapAndRefusesWholePieces) {
  Fixture f(10);
  ASSERT_TRUE(f.bounded("abcdef"));
  EXPECT_EQ(f.take(4), "abcd");
  ASSERT_TRUE(f.bounded("ghijkl"));  // wraps: 4 bytes at the end, 2 at the front
  const uint8_t *span[2];
  size_t len[2];
  ASSERT_EQ(ring_peek(&f.r, span, len), 2);
  EXPECT_EQ(len[0], 6u);
  EXPECT_EQ(len[1], 2u);
  EXPECT_EQ(span[1], f.storage.data());
  EXPECT_EQ(f.held(), "efghijkl");
  EXPECT_FALSE(f.bounded("mnop"));  // 8 + 4 > 10
  EXPECT_EQ(f.held(), "efghijkl");
  EXPECT_TRUE(f.bounded("mn"));  // exactly full
  EXPECT_FALSE(f.bounded("o"));
  EXPECT_EQ(f.take(10), "efghijklmn");
  EXPECT_EQ(ring_peek(&f.r, span, len), 0);
}

// An emptied ring starts again at the front of its memory, so a queue that
// keeps draining only ever touches its first pages.
TEST(RingBounded, EmptiedRingStartsAtTheFront) {
  Fixture f(16);
  ASSERT_TRUE(f.bounded("0123456789"));
  f.take(10);
  EXPECT_EQ(f.r.head, 0u);
  ASSERT_TRUE(f.bounded("xyz"));
  const uint8_t *span[2];
  size_t len[2];
  ASSERT_EQ(ring_peek(&f.r, span, len), 1);
  EXPECT_EQ(span[0], f.storage.data());
  ring_clear(&f.r);
  EXPECT_EQ(f.r.used, 0u);
  EXPECT_EQ(f.r.head, 0u);
}

TEST(RingLatest, KeepsTheLatestBytesAcrossTheWrap) {
  Fixture f(8);
  f.latest("abcde");
  EXPECT_EQ(f.held(), "abcde");
  f.latest("fgh");
  EXPECT_EQ(f.held(), "abcdefgh");
  f.latest("ij");
  EXPECT_EQ(f.held(), "cdefghij");
  ring_drop(&f.r, 3);
  f.latest("klmno");
  EXPECT_EQ(f.held(), "hijklmno");
  f.latest("0123456789XYZ");  // more than the ring holds at once
  EXPECT_EQ(f.held(), "56789XYZ");
}

TEST(RingLatest, BacklogOfSixteenKilobytes) {
  Fixture f(16384);
  std::string all;
  for (int i = 0; i < 3000; i++) all += "line " + std::to_string(i) + "\n";
  for (size_t at = 0; at < all.size(); at += 700) f.latest(all.substr(at, 700));
  EXPECT_EQ(f.r.used, 16384u);
  EXPECT_EQ(f.held(), all.substr(all.size() - 16384));
}

// Raising the wrap point over bytes that wrap keeps them in order, whichever
// part is the shorter one to move, and makes the new room usable at once.
struct GrowCase {
  const char *name;
  size_t head_bytes;  // bytes left before the old wrap point
  size_t front_bytes; // bytes wrapped to offset 0
  size_t grow_to;
};

void PrintTo(const GrowCase &c, std::ostream *os) { *os << c.name; }

class RingGrow : public testing::TestWithParam<GrowCase> {};

TEST_P(RingGrow, MovesTheWrappedPartAndKeepsOrder) {
  const GrowCase &c = GetParam();
  const size_t size = 16;
  Fixture f(size, c.grow_to);
  char next = 'a';
  auto piece = [&next](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) s += next++;
    return s;
  };
  const std::string first = piece(c.head_bytes), second = piece(c.front_bytes);
  ASSERT_TRUE(f.bounded(std::string(size - c.head_bytes, '-') + first));
  f.take(size - c.head_bytes);
  ASSERT_TRUE(f.bounded(second));  // from offset 0 when there are any
  ring_grow(&f.r, c.grow_to);
  EXPECT_EQ(f.r.size, c.grow_to);
  EXPECT_EQ(f.held(), first + second) << "the wrapped bytes moved out of order";
  const std::string more = piece(c.grow_to - f.r.used);
  ASSERT_TRUE(f.bounded(more)) << "the new room is not there";
  EXPECT_FALSE(f.bounded("!"));
  EXPECT_EQ(f.held(), first + second + more);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RingGrow,
    testing::Values(GrowCase{"ShortFrontPartFollowsTheOldEnd", 10, 3, 32},
                    GrowCase{"ShortTailPartMovesToTheNewEnd", 3, 10, 32},
                    GrowCase{"FrontPartLongerThanTheNewRoom", 8, 6, 20},
                    GrowCase{"NothingWrapped", 10, 0, 24}),
    [](const testing::TestParamInfo<GrowCase> &p) { return std::string(p.param.name); });

}  // namespace
