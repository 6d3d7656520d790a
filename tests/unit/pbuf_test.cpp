/*
 * Exercises packet buffers made of a record, whose head, data, tail and end pointers describe a
 * window, and a separately allocated block that holds the bytes. The fixtures route allocations
 * through a recording hook, so a test can assert on request sizes, release order, refused requests
 * and leaks as well as on the buffer fields. Window operations are driven by a table that gives
 * the expected state after each step. Copies, clones and failed allocations start from one
 * patterned source buffer, which is compared with a snapshot to show that it was left alone.
 */
#include "pbuf/pbuf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Allocator installed for every test: it tracks the live allocations, can
// refuse the Nth one, records the order of releases and can snapshot one
// record at the moment it is released.
struct AllocHook {
  // Counts refused requests too, so a test picks a coming request by adding its 1-based position
  // to this value.
  int calls = 0;
  int fail_at = 0;  // 1-based allocation to refuse; 0 never
  std::set<void *> live;
  std::vector<size_t> sizes;  // requested sizes, in order
  std::vector<void *> freed;
  // Compared by address only; when this pointer is released, its bytes go to snapshot. It must
  // point to a record, since sizeof(PacketBuffer) bytes are read from it.
  const void *watch = nullptr;
  unsigned char snapshot[sizeof(PacketBuffer)] = {};
};

// Shared by the tests in this program because the hooks are plain functions with no context
// argument; the fixture resets it before each of its tests.
AllocHook g_hook;

void *hook_alloc(size_t size) {
  ++g_hook.calls;
  // Recorded before the refusal check, so sizes also lists requests that were then refused.
  g_hook.sizes.push_back(size);
  if (g_hook.calls == g_hook.fail_at) return nullptr;
  void *p = std::malloc(size);
  if (p != nullptr) g_hook.live.insert(p);
  return p;
}

void hook_free(void *p) {
  // Has to come before std::free, after which the record's bytes may no longer be read.
  if (p == g_hook.watch) std::memcpy(g_hook.snapshot, p, sizeof g_hook.snapshot);
  g_hook.live.erase(p);
  g_hook.freed.push_back(p);
  std::free(p);
}

class PbufTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears counts, fail_at and watch left by an earlier test before the first allocation can
    // reach the hooks.
    g_hook = AllocHook{};
    pbuf_set_allocator(hook_alloc, hook_free);
  }
  void TearDown() override {
    pbuf_set_allocator(nullptr, nullptr);
    // Runs after the test body, so a buffer the test forgot to free is still in live and fails the
    // test here.
    EXPECT_TRUE(g_hook.live.empty()) << g_hook.live.size() << " allocations leaked";
  }
};

// The four pointers stay ordered within the block, and len, which is stored separately, must agree
// with the distance from data to tail.
void expect_invariants(const PacketBuffer *b) {
  EXPECT_LE(b->head, b->data);
  EXPECT_LE(b->data, b->tail);
  EXPECT_LE(b->tail, b->end);
  EXPECT_EQ(static_cast<long>(b->len), b->tail - b->data);
}

// Gives neighbouring bytes different values, so a byte that is shifted or overwritten shows up in
// a comparison. Values wrap after 0xFF.
void fill(uint8_t *p, size_t n, uint8_t first) {
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(first + i);
}

// ---- Window operations: sequences checked step by step -------------------

enum class Op { Reserve, Put, Push, Pull, Trim, Reset };

// Cannot be mistaken for a real result, because offsets from head start at 0.
constexpr long kNoResult = -1;

// One operation with its argument, followed by the state expected once it has run.
struct Step {
  Op op;
  uint32_t n;
  long result;  // returned pointer as an offset from head, or kNoResult
  uint32_t len;
  int32_t headroom;
  int32_t tailroom;
};

struct WindowCase {
  std::string name;
  uint32_t size;
  std::vector<Step> steps;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const WindowCase &c, std::ostream *os) { *os << c.name; }

// Turns the returned pointer into an offset from head, so the table does not depend on where the
// block was allocated. Reserve, Trim and Reset return nothing and give kNoResult; a null from Put,
// Push or Pull would give the same.
long apply(PacketBuffer *b, const Step &s) {
  uint8_t *r = nullptr;
  switch (s.op) {
    case Op::Reserve: pbuf_reserve(b, s.n); break;
    case Op::Put: r = pbuf_put(b, s.n); break;
    case Op::Push: r = pbuf_push(b, s.n); break;
    case Op::Pull: r = pbuf_pull(b, s.n); break;
    case Op::Trim: pbuf_trim(b, s.n); break;
    case Op::Reset: pbuf_reset(b); break;
  }
  return r == nullptr ? kNoResult : r - b->head;
}

// WithParamInterface adds the parameter without a second testing::Test base, so the allocator
// fixture can be reused.
class PbufWindowTest : public PbufTest,
                       public ::testing::WithParamInterface<WindowCase> {};

TEST_P(PbufWindowTest, FieldsAfterEachStep) {
  const WindowCase &c = GetParam();
  PacketBuffer *b = pbuf_alloc(c.size);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->len, 0u);
  EXPECT_EQ(b->head, b->data);
  EXPECT_EQ(b->data, b->tail);
  EXPECT_EQ(b->end - b->head, static_cast<long>(c.size));
  for (uint32_t w : b->reserved) EXPECT_EQ(w, 0u);

  // No operation may move the block's bounds; only data, tail and len change.
  uint8_t *const head = b->head;
  uint8_t *const end = b->end;
  const int allocs = g_hook.calls;
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step &s = c.steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    EXPECT_EQ(apply(b, s), s.result);
    EXPECT_EQ(b->len, s.len);
    EXPECT_EQ(pbuf_headroom(b), s.headroom);
    EXPECT_EQ(pbuf_tailroom(b), s.tailroom);
    EXPECT_EQ(b->head, head);
    EXPECT_EQ(b->end, end);
    expect_invariants(b);
  }
  EXPECT_EQ(g_hook.calls, allocs) << "a window operation allocated";
  pbuf_free(b);
}

// Columns are operation, argument, returned offset, len, headroom, tailroom. In
// TrimLengthensWithinBlock, Put 10 sets tail to 10 and Pull 4 moves data to 4, leaving len 6. Trim
// 60 then sets the length rather than removing bytes: tail becomes 4 + 60 = 64, so tailroom is 0.
// Trim 0 brings tail back to data, and tailroom is 60.
const WindowCase kWindowCases[] = {
    {"ReserveOnFresh", 1500, {{Op::Reserve, 4, kNoResult, 0, 4, 1496}}},
    {"PutZeroReturnsTail", 1500,
     {{Op::Put, 0, 0, 0, 0, 1500},
      {Op::Reserve, 4, kNoResult, 0, 4, 1496},
      {Op::Put, 0, 4, 0, 4, 1496}}},
    {"KeyboardFrame", 1500,
     {{Op::Reset, 0, kNoResult, 0, 0, 1500},
      {Op::Reserve, 4, kNoResult, 0, 4, 1496},
      {Op::Put, 10, 4, 10, 4, 1486},
      {Op::Push, 4, 0, 14, 0, 1486}}},
    {"ReceivedFrameTrimmedAndStripped", 1500,
     {{Op::Put, 60, 0, 60, 0, 1440},
      {Op::Trim, 10, kNoResult, 10, 0, 1490},
      {Op::Pull, 4, 4, 6, 4, 1490}}},
    {"TrimLengthensWithinBlock", 64,
     {{Op::Put, 10, 0, 10, 0, 54},
      {Op::Pull, 4, 4, 6, 4, 54},
      {Op::Trim, 60, kNoResult, 60, 4, 0},
      {Op::Trim, 0, kNoResult, 0, 4, 60}}},
    {"ResetAfterMixedSequence", 128,
     {{Op::Reserve, 8, kNoResult, 0, 8, 120},
      {Op::Put, 30, 8, 30, 8, 90},
      {Op::Push, 8, 0, 38, 0, 90},
      {Op::Pull, 3, 3, 35, 3, 90},
      {Op::Trim, 5, kNoResult, 5, 3, 120},
      {Op::Reset, 0, kNoResult, 0, 0, 128}}},
    {"WholeBlockBoundaries", 64,
     {{Op::Put, 64, 0, 64, 0, 0},
      {Op::Pull, 64, 64, 0, 64, 0},
      {Op::Push, 64, 0, 64, 0, 0},
      {Op::Trim, 0, kNoResult, 0, 0, 64},
      {Op::Reserve, 64, kNoResult, 0, 64, 0}}},
    {"EmptyBlock", 0,
     {{Op::Put, 0, 0, 0, 0, 0},
      {Op::Reset, 0, kNoResult, 0, 0, 0}}},
};

INSTANTIATE_TEST_SUITE_P(Sequences, PbufWindowTest, ::testing::ValuesIn(kWindowCases),
                         [](const ::testing::TestParamInfo<WindowCase> &i) {
                           // Becomes part of the test's name, so it must be unique and hold only
                           // letters, digits and underscores.
                           return i.param.name;
                         });

TEST_F(PbufTest, WindowOperationsNeverTouchBlockBytes) {
  PacketBuffer *b = pbuf_alloc(64);
  ASSERT_NE(b, nullptr);
  fill(b->head, 64, 0x40);
  b->reserved[0] = 11;
  b->reserved[1] = 22;
  b->reserved[2] = 33;

  pbuf_reserve(b, 4);
  pbuf_put(b, 10);
  pbuf_push(b, 2);
  pbuf_pull(b, 5);
  pbuf_trim(b, 3);
  pbuf_trim(b, 40);  // lengthened: the gained bytes are what the block held
  ASSERT_EQ(b->data - b->head, 7);
  // Reserve 4, put 10, push 2 and pull 5 leave data at 4 - 2 + 5 = 7, and trimming to 40 puts tail
  // at 47. The first content byte is therefore the one filled with 0x40 + 7 = 0x47.
  for (uint32_t i = 0; i < b->len; ++i) ASSERT_EQ(b->data[i], 0x47 + i) << i;
  pbuf_reset(b);
  for (size_t i = 0; i < 64; ++i) ASSERT_EQ(b->head[i], 0x40 + i) << i;
  EXPECT_EQ(b->reserved[0], 11u);
  EXPECT_EQ(b->reserved[1], 22u);
  EXPECT_EQ(b->reserved[2], 33u);
  pbuf_free(b);
}

// ---- Release --------------------------------------------------------------

TEST_F(PbufTest, FreeReleasesBlockThenZeroedRecord) {
  PacketBuffer *b = pbuf_alloc(64);
  ASSERT_NE(b, nullptr);
  pbuf_reserve(b, 4);
  pbuf_put(b, 10);
  b->reserved[1] = 5;
  // Saved now because b may not be read once it has been freed.
  void *block = b->head;
  g_hook.watch = b;

  pbuf_free(b);

  ASSERT_EQ(g_hook.freed.size(), 2u);
  EXPECT_EQ(g_hook.freed[0], block);
  EXPECT_EQ(g_hook.freed[1], static_cast<void *>(b));
  const unsigned char zero[sizeof(PacketBuffer)] = {};
  // The snapshot was taken as the record was handed back, so this shows it had been zeroed before
  // its release, not afterwards.
  EXPECT_EQ(std::memcmp(g_hook.snapshot, zero, sizeof zero), 0);
}

// ---- Copies ---------------------------------------------------------------

// 64-byte block, headroom 4, content 0x10..0x19, every other byte patterned.
class PbufCopyTest : public PbufTest {
 protected:
  void SetUp() override {
    // The base goes first so that src is allocated through the hooks and counted in live.
    PbufTest::SetUp();
    src = pbuf_alloc(64);
    ASSERT_NE(src, nullptr);
    fill(src->head, 64, 0xA0);
    pbuf_reserve(src, 4);
    // Overwrites offsets 4 to 13; the bytes around them keep the 0xA0 pattern, which tells
    // headroom and tailroom apart from content.
    fill(pbuf_put(src, 10), 10, 0x10);
    src->reserved[0] = 0xDEADBEEF;
    src->reserved[1] = 1;
    src->reserved[2] = 0xFFFFFFFF;
    // Copies the record with its pointers, so a later comparison catches a moved window as well as
    // changed reserved words.
    std::memcpy(&before, src, sizeof before);
    std::memcpy(block_before, src->head, 64);
  }
  void TearDown() override {
    // src is null if its allocation failed in SetUp, since TearDown still runs then. It must be
    // freed before the base's leak check.
    if (src != nullptr) pbuf_free(src);
    PbufTest::TearDown();
  }
  void expect_source_untouched() {
    EXPECT_EQ(std::memcmp(&before, src, sizeof before), 0);
    EXPECT_EQ(std::memcmp(block_before, src->head, 64), 0);
  }
  void expect_reserved_carried(const PacketBuffer *copy) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(copy->reserved[i], src->reserved[i]) << i;
  }

  PacketBuffer *src = nullptr;
  PacketBuffer before{};
  uint8_t block_before[64] = {};
};

TEST_F(PbufCopyTest, CopyDuplicatesWholeBlockAndWindow) {
  PacketBuffer *c = pbuf_copy(src);
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c->head, src->head);
  EXPECT_EQ(c->end - c->head, 64);
  EXPECT_EQ(pbuf_headroom(c), 4);
  EXPECT_EQ(c->len, 10u);
  EXPECT_EQ(pbuf_tailroom(c), 50);
  expect_invariants(c);
  // Compares all 64 bytes, so headroom and tailroom must be copied too, not just the content.
  EXPECT_EQ(std::memcmp(c->head, src->head, 64), 0);
  expect_reserved_carried(c);

  // Independent from here on.
  c->data[0] = 0x00;
  pbuf_pull(c, 2);
  expect_source_untouched();
  pbuf_free(c);
}

TEST_F(PbufCopyTest, CopyExpandTakesContentOnly) {
  struct {
    uint32_t headroom, tailroom;
  } const cases[] = {{8, 0}, {0, 6}, {0, 0}, {3, 100}};
  for (const auto &k : cases) {
    SCOPED_TRACE(std::to_string(k.headroom) + "/" + std::to_string(k.tailroom));
    PacketBuffer *c = pbuf_copy_expand(src, k.headroom, k.tailroom);
    ASSERT_NE(c, nullptr);
    // The new block is sized from the request and the content alone: 3/100 gives 3 + 10 + 100 =
    // 113 bytes. The source's own headroom of 4 and tailroom of 50 play no part.
    EXPECT_EQ(c->end - c->head, static_cast<long>(k.headroom + 10 + k.tailroom));
    EXPECT_EQ(pbuf_headroom(c), static_cast<int32_t>(k.headroom));
    EXPECT_EQ(pbuf_tailroom(c), static_cast<int32_t>(k.tailroom));
    EXPECT_EQ(c->len, 10u);
    expect_invariants(c);
    EXPECT_EQ(std::memcmp(c->data, src->data, 10), 0);
    expect_reserved_carried(c);
    c->data[0] = 0x00;
    expect_source_untouched();
    pbuf_free(c);
  }
}

TEST_F(PbufCopyTest, CopiesOfEmptyAndPulledBuffers) {
  pbuf_pull(src, 10);  // empty content, headroom 14
  PacketBuffer *c = pbuf_copy(src);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(pbuf_headroom(c), 14);
  EXPECT_EQ(c->len, 0u);
  EXPECT_EQ(pbuf_tailroom(c), 50);
  PacketBuffer *e = pbuf_copy_expand(src, 2, 2);
  ASSERT_NE(e, nullptr);
  // With no content, the block is just the requested room, 2 + 0 + 2 bytes.
  EXPECT_EQ(e->end - e->head, 4);
  EXPECT_EQ(e->len, 0u);
  EXPECT_EQ(pbuf_headroom(e), 2);
  pbuf_free(e);
  pbuf_free(c);
}

// ---- Clones ---------------------------------------------------------------

TEST_F(PbufCopyTest, CloneSharesBlockButNotWindow) {
  const size_t live_before = g_hook.live.size();
  PacketBuffer *k = pbuf_clone(src);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(g_hook.live.size(), live_before + 1) << "clone allocates the record only";
  // Equal records mean equal pointers, so the clone starts with the same block and the same
  // window.
  EXPECT_EQ(std::memcmp(k, src, sizeof *k), 0);

  k->data[0] = 0x77;
  EXPECT_EQ(src->data[0], 0x77);
  src->data[1] = 0x66;
  EXPECT_EQ(k->data[1], 0x66);

  uint8_t *const src_data = src->data;
  pbuf_pull(k, 4);
  // The clone's length goes 10 - 4 + 3 = 9 and its tail moves to offset 17, while the source's
  // window stays at offsets 4 to 14.
  pbuf_put(k, 3);
  EXPECT_EQ(src->data, src_data);
  EXPECT_EQ(src->len, 10u);
  EXPECT_EQ(k->len, 9u);

  g_hook.watch = k;
  g_hook.freed.clear();
  // A clone needs its own release call: pbuf_free would also release the block, which src still
  // uses and frees in TearDown.
  pbuf_free_clone(k);
  ASSERT_EQ(g_hook.freed.size(), 1u) << "the shared block stays with its owner";
  EXPECT_EQ(g_hook.freed[0], static_cast<void *>(k));
  const unsigned char zero[sizeof(PacketBuffer)] = {};
  EXPECT_EQ(std::memcmp(g_hook.snapshot, zero, sizeof zero), 0);
  EXPECT_EQ(g_hook.live.size(), live_before);

  // The source still owns a usable block.
  EXPECT_EQ(src->data[0], 0x77);
  src->data[9] = 0x55;
}

// ---- Failed allocations ---------------------------------------------------

enum class Maker { Copy, CopyExpand, Clone };

struct FailCase {
  const char *name;
  Maker maker;
  int fail_at;  // counted from the call
};

TEST_F(PbufCopyTest, FailedAllocationReleasesWhatWasTaken) {
  const FailCase cases[] = {
      {"copy block", Maker::Copy, 1},
      {"copy record", Maker::Copy, 2},
      {"copy_expand block", Maker::CopyExpand, 1},
      {"copy_expand record", Maker::CopyExpand, 2},
      {"clone record", Maker::Clone, 1},
  };
  for (const FailCase &f : cases) {
    SCOPED_TRACE(f.name);
    // Holds the block and record of src, which must be all that remains after each failure.
    const std::set<void *> live_before = g_hook.live;
    // The hook counts from the start of the test, so the position is made absolute. SetUp made two
    // requests, so in the first case fail_at becomes 3.
    g_hook.fail_at = g_hook.calls + f.fail_at;
    PacketBuffer *r = nullptr;
    switch (f.maker) {
      case Maker::Copy: r = pbuf_copy(src); break;
      case Maker::CopyExpand: r = pbuf_copy_expand(src, 8, 8); break;
      case Maker::Clone: r = pbuf_clone(src); break;
    }
    // Disarmed straight away so that a request the maker did not reach cannot be refused later on.
    g_hook.fail_at = 0;
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(g_hook.live, live_before);
    expect_source_untouched();
  }
}

TEST_F(PbufTest, FailedAllocReleasesBlock) {
  for (int fail_at : {1, 2}) {
    SCOPED_TRACE(fail_at);
    // Position 1 refuses the block and 2 the record; in the second case the block already taken
    // has to be given back.
    g_hook.fail_at = g_hook.calls + fail_at;
    EXPECT_EQ(pbuf_alloc(1500), nullptr);
    g_hook.fail_at = 0;
    EXPECT_TRUE(g_hook.live.empty());
  }
}

TEST_F(PbufCopyTest, BlockIsAllocatedBeforeRecord) {
  const size_t rec = sizeof(PacketBuffer);
  // Drops the two sizes recorded while SetUp allocated src.
  g_hook.sizes.clear();
  PacketBuffer *a = pbuf_alloc(100);
  PacketBuffer *c = pbuf_copy(src);
  PacketBuffer *e = pbuf_copy_expand(src, 8, 0);
  ASSERT_TRUE(a != nullptr && c != nullptr && e != nullptr);
  // The copy asks for the source's whole 64-byte block, the expanded copy for 8 + 10 + 0 = 18
  // bytes.
  EXPECT_EQ(g_hook.sizes, (std::vector<size_t>{100, rec, 64, rec, 18, rec}));
  pbuf_free(e);
  pbuf_free(c);
  pbuf_free(a);
}

TEST(PbufAllocator, NullRestoresDefault) {
  pbuf_set_allocator(hook_alloc, hook_free);
  pbuf_set_allocator(nullptr, nullptr);
  // This test does not use the fixture, so the count may carry over from earlier tests; only a
  // change in it matters.
  const int calls = g_hook.calls;
  PacketBuffer *b = pbuf_alloc(16);
  ASSERT_NE(b, nullptr);
  pbuf_free(b);
  EXPECT_EQ(g_hook.calls, calls);
}

}  // namespace
