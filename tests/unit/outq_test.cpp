// The output queue's ring and the loss line, without system calls: the
// ring is a plain buffer given by the test.
#include "client/loss.h"
#include "client/outq.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

struct Ring {
  std::vector<uint8_t> bytes;
  OutQueue q{};
  explicit Ring(size_t limit) : bytes(limit) {
    q.ring = bytes.data();
    q.limit = limit;
  }
  bool put(const std::string &s) { return outq_put_ring(&q, s.data(), s.size()); }
  // Everything waiting, in order.
  std::string waiting() const {
    const uint8_t *span[2];
    size_t len[2];
    std::string s;
    int n = outq_peek(&q, span, len);
    for (int i = 0; i < n; i++) s.append(reinterpret_cast<const char *>(span[i]), len[i]);
    return s;
  }
  // Takes n bytes off the front, as a write of n would.
  std::string take(size_t n) {
    std::string s = waiting().substr(0, n);
    outq_consume(&q, n);
    return s;
  }
};

// Pieces go in and come out in order across the wrap; a piece that does not
// fit whole is dropped whole and counted, and later pieces that fit still go.
TEST(OutqRing, KeepsOrderAcrossTheWrapAndDropsWholePieces) {
  Ring r(10);
  ASSERT_TRUE(r.put("abcdef"));
  EXPECT_EQ(r.take(4), "abcd");
  ASSERT_TRUE(r.put("ghijkl"));  // wraps: 4 bytes at the end, 2 at the front
  const uint8_t *span[2];
  size_t len[2];
  ASSERT_EQ(outq_peek(&r.q, span, len), 2);
  EXPECT_EQ(len[0] + len[1], 8u);
  EXPECT_EQ(r.waiting(), "efghijkl");
  EXPECT_FALSE(r.put("mnop"));  // 8 + 4 > 10
  EXPECT_EQ(r.q.dropped, 4u);
  EXPECT_TRUE(r.put("mn"));  // exactly full
  EXPECT_FALSE(r.put("o"));
  EXPECT_EQ(r.q.dropped, 5u);
  EXPECT_EQ(r.take(10), "efghijklmn");
  EXPECT_FALSE(outq_pending(&r.q));
  EXPECT_EQ(outq_peek(&r.q, span, len), 0);
}

// An emptied ring starts again at the front of its memory, so a queue that
// keeps draining only ever touches its first pages.
TEST(OutqRing, EmptiedRingStartsAtTheFront) {
  Ring r(16);
  ASSERT_TRUE(r.put("0123456789"));
  r.take(10);
  EXPECT_EQ(r.q.head, 0u);
  ASSERT_TRUE(r.put("xyz"));
  const uint8_t *span[2];
  size_t len[2];
  ASSERT_EQ(outq_peek(&r.q, span, len), 1);
  EXPECT_EQ(span[0], r.bytes.data());
  outq_discard(&r.q);
  EXPECT_FALSE(outq_pending(&r.q));
  EXPECT_EQ(r.q.dropped, 0u) << "a discard is not counted by the ring";
}

struct LossCase {
  const char *name;
  LossCounts loss;
  const char *line;
};

void PrintTo(const LossCase &c, std::ostream *os) { *os << c.name; }

class LossLine : public testing::TestWithParam<LossCase> {};

TEST_P(LossLine, SaysWhatWasLostAndWhy) {
  char out[256];
  size_t n = loss_line(&GetParam().loss, out, sizeof out);
  EXPECT_EQ(std::string(out), GetParam().line);
  EXPECT_EQ(n, std::string(GetParam().line).size());
}

INSTANTIATE_TEST_SUITE_P(
    Table, LossLine,
    testing::Values(
        LossCase{"nothing", {0, 0, 0, 0, 0, 0}, ""},
        LossCase{"kernel", {7, 0, 0, 0, 0, 0},
                 "brantel: console output lost: 7 frames dropped by the kernel "
                 "(the terminal could not keep up)\n"},
        LossCase{"queue_and_close", {0, 1000, 20, 0, 0, 0},
                 "brantel: console output lost: 1000 bytes dropped from the full output "
                 "queue, 20 bytes still waiting at the close (the terminal could not keep up)\n"},
        LossCase{"write_failed", {0, 0, 0, 5, EIO, 0},
                 "brantel: console output lost: 5 bytes not written (Input/output error)\n"},
        LossCase{"keys", {0, 0, 0, 0, 0, 3},
                 "brantel: input lost: 3 bytes typed while the interface was gone\n"},
        LossCase{"output_and_keys", {2, 0, 0, 0, 0, 3},
                 "brantel: console output lost: 2 frames dropped by the kernel (the terminal "
                 "could not keep up); input lost: 3 bytes typed while the interface was gone\n"}),
    [](const testing::TestParamInfo<LossCase> &p) { return p.param.name; });

// A line that would not fit is cut, never overrun.
TEST(LossLineShort, NeverOverruns) {
  LossCounts loss{1, 2, 3, 4, EIO, 5};
  char out[16];
  memset(out, 'x', sizeof out);
  size_t n = loss_line(&loss, out, 12);
  EXPECT_LT(n, 12u);
  EXPECT_EQ(out[n], '\0');
  EXPECT_EQ(out[12], 'x');
}

}  // namespace
