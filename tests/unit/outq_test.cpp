// The output queue's policy over its ring (the limit, the drop counts, the
// growing wrap point, the give-back) and the loss line, without system
// calls: the ring's storage is a plain buffer given by the test. The ring
// itself is tested in ring_test.
#include "client/loss.h"
#include "client/outq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace {

struct Queue {
  std::vector<uint8_t> bytes;
  OutQueue q{};
  explicit Queue(size_t limit) : bytes(limit) {
    ring_init(&q.ring, bytes.data(), 0);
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
    const uint8_t *span[2];
    size_t len[2];
    std::string s;
    int spans = outq_peek(&q, span, len);
    for (int i = 0; i < spans && s.size() < n; i++)
      s.append(reinterpret_cast<const char *>(span[i]), std::min(len[i], n - s.size()));
    outq_consume(&q, n);
    return s;
  }
};

// What the user's close discards is counted apart (as still waiting at the
// close), never again as dropped from a full queue.
TEST(OutqRing, DiscardIsNotCountedAsDropped) {
  Queue r(10);
  ASSERT_TRUE(r.put("abcdef"));
  EXPECT_FALSE(r.put("ghijk"));
  outq_discard(&r.q);
  EXPECT_FALSE(outq_pending(&r.q));
  EXPECT_EQ(r.q.dropped, 5u);
}

// A queue that never quite empties reuses the pages at the front: the ring
// wraps at its high-water mark, which follows the most that ever waited,
// not the traffic that went through. Pieces, drops and order are those of a
// plain FIFO bounded by the limit, whatever growing the ring had to move.
TEST(OutqRing, WrapsAtItsHighWaterMarkAndKeepsOrderWhileGrowing) {
  const size_t limit = 1u << 20;
  Queue r(limit);
  std::string model;  // what should be waiting
  uint64_t model_dropped = 0;
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % bound;
  };
  char c = 0;
  for (int round = 0; round < 4000; round++) {
    // Phases: the writer outruns the reader (the queue grows, wrapping as
    // it goes), then the reader catches up, then the writer floods past
    // the limit.
    const int phase = round < 1500 ? 0 : round < 3000 ? 1 : 2;
    const size_t piece = 1 + next(phase == 2 ? 100000 : 1500);
    std::string s(piece, '\0');
    for (char &b : s) b = c++;
    const bool fits = piece <= limit - model.size();
    EXPECT_EQ(r.put(s), fits);
    if (fits) model += s;
    else model_dropped += piece;
    size_t take = next(phase == 0 ? 800 : phase == 1 ? 2000 : 60000);
    take = std::min(take, model.size());
    ASSERT_EQ(r.take(take), model.substr(0, take)) << "round " << round;
    model.erase(0, take);
    ASSERT_LE(r.q.ring.size, limit);
    ASSERT_LE(r.q.ring.used, r.q.ring.size);
  }
  EXPECT_EQ(r.waiting(), model);
  EXPECT_EQ(r.q.dropped, model_dropped);
  EXPECT_GT(model_dropped, 0u) << "the flood never reached the limit";
}

TEST(OutqRing, MemoryStaysNearWhatWaits) {
  Queue r(64u << 20);
  std::string piece(1500, 'x');
  size_t reach = 0;  // the furthest offset that ever held a waiting byte
  auto note_reach = [&] {
    const uint8_t *span[2];
    size_t len[2];
    for (int i = 0, n = outq_peek(&r.q, span, len); i < n; i++)
      reach = std::max(reach, static_cast<size_t>(span[i] + len[i] - r.bytes.data()));
  };
  // 40 MB through a queue that holds between 1 and 2 MB all along.
  for (int i = 0; i < 700; i++) ASSERT_TRUE(r.put(piece));
  for (int i = 0; i < 27000; i++) {
    ASSERT_TRUE(r.put(piece));
    note_reach();
    outq_consume(&r.q, i % 2 == 0 ? 1000 : 2000);
  }
  EXPECT_LE(r.q.ring.used, 2u << 20);
  EXPECT_LE(reach, 3u << 20) << "the ring walked through memory it did not need";
}

// The room is the limit, however the ring has grown: a queue wrapped in a
// small ring still takes pieces up to the full limit.
TEST(OutqRing, WrappedRingStillTakesTheWholeLimit) {
  const size_t limit = 1u << 20;
  Queue r(limit);
  ASSERT_TRUE(r.put(std::string(OUTQ_GROW_MIN - 1000, 'a')));
  r.take(OUTQ_GROW_MIN - 2000);  // 1000 bytes left near the end of the ring
  ASSERT_TRUE(r.put(std::string(5000, 'b')));  // wraps
  ASSERT_EQ(outq_pending(&r.q), true);
  ASSERT_TRUE(r.put(std::string(limit - 6000, 'c')));  // exactly full
  EXPECT_FALSE(r.put("d"));
  EXPECT_EQ(r.q.dropped, 1u);
  EXPECT_EQ(r.take(1000), std::string(1000, 'a'));
  EXPECT_EQ(r.take(5000), std::string(5000, 'b'));
  EXPECT_EQ(r.waiting(), std::string(limit - 6000, 'c'));
}

// The ring's memory is given back once the queue has stayed empty for
// OUTQ_RELEASE_MS; output in between starts the moment again; nothing to
// give back asks for no wake-up at all.
TEST(OutqRelease, AfterTheQueueStaysEmptyForAMoment) {
  Queue r(1u << 20);
  EXPECT_EQ(outq_release_wait(&r.q, 1000), -1) << "nothing held yet";
  ASSERT_TRUE(r.put("abc"));
  EXPECT_EQ(outq_release_wait(&r.q, 1000), -1) << "output waits";
  r.take(3);
  EXPECT_EQ(outq_release_wait(&r.q, 5000), OUTQ_RELEASE_MS) << "quiet from the first look";
  EXPECT_EQ(outq_release_wait(&r.q, 5100), OUTQ_RELEASE_MS - 100);
  ASSERT_TRUE(r.put("d"));  // a batch that went out within one pass
  r.take(1);
  EXPECT_EQ(outq_release_wait(&r.q, 5200), OUTQ_RELEASE_MS);
  EXPECT_EQ(outq_release_wait(&r.q, 5200 + OUTQ_RELEASE_MS), 0);
  // The give-back itself needs the mapping (outq_open); here the ring just
  // starts again from nothing.
  r.q.ring.size = 0;
  EXPECT_EQ(outq_release_wait(&r.q, 9000), -1);
  ASSERT_TRUE(r.put("again"));
  EXPECT_EQ(r.take(5), "again");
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
