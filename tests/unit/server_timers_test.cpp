#include "server/core/timers.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

namespace {

// Re-arming and cancelling leave stale entries behind: only the latest
// deadline of each timer may fire, and each fires once.
TEST(ServerTimers, OnlyTheLatestDeadlineOfATimerFires) {
  ServerTimers t;
  server_timers_init(&t, 3);
  EXPECT_EQ(server_timers_next(&t), -1);
  EXPECT_EQ(server_timers_wait_ms(&t, 100), -1);
  server_timers_arm(&t, 0, 500);
  server_timers_arm(&t, 1, 300);
  server_timers_arm(&t, 2, 400);
  server_timers_arm(&t, 1, 900);  // moved later: its 300 is stale
  server_timers_arm(&t, 2, -1);   // cancelled
  EXPECT_EQ(server_timers_next(&t), 500);
  EXPECT_EQ(server_timers_wait_ms(&t, 100), 400);
  EXPECT_EQ(server_timers_at(&t, 2), -1);
  uint32_t id = 99;
  EXPECT_FALSE(server_timers_pop_due(&t, 499, &id));
  ASSERT_TRUE(server_timers_pop_due(&t, 1000, &id));
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(server_timers_at(&t, 0), -1);
  ASSERT_TRUE(server_timers_pop_due(&t, 1000, &id));
  EXPECT_EQ(id, 1u);
  EXPECT_FALSE(server_timers_pop_due(&t, LLONG_MAX, &id));
  EXPECT_EQ(server_timers_wait_ms(&t, 0), -1);
  // A fired timer can be armed again, and a deadline already past is due.
  server_timers_arm(&t, 0, 10);
  EXPECT_EQ(server_timers_wait_ms(&t, 20), 0);
  server_timers_arm(&t, 1, static_cast<long long>(INT_MAX) * 4);
  server_timers_arm(&t, 0, -1);
  EXPECT_EQ(server_timers_wait_ms(&t, 0), INT_MAX);
}

// Against a plain per-id array scanned in full: many timers moved again
// and again (which also drives the rebuild of a mostly stale heap) give
// the same next deadline and fire in deadline order.
TEST(ServerTimers, AgreesWithAScanOfEveryDeadline) {
  const uint32_t n = 40;
  ServerTimers t;
  server_timers_init(&t, n);
  std::vector<long long> model(n, -1);
  std::mt19937 rng(7);
  long long now = 0;
  for (int step = 0; step < 20000; step++) {
    uint32_t id = static_cast<uint32_t>(rng() % n);
    long long at = rng() % 5 == 0 ? -1 : now + static_cast<long long>(rng() % 1000);
    server_timers_arm(&t, id, at);
    model[id] = at;
    if (step % 7 != 0) continue;
    now += static_cast<long long>(rng() % 300);
    uint32_t fired;
    long long last = -1;
    while (server_timers_pop_due(&t, now, &fired)) {
      ASSERT_GE(model[fired], 0) << "a cancelled or stale deadline fired";
      ASSERT_LE(model[fired], now);
      ASSERT_GE(model[fired], last) << "out of order";
      last = model[fired];
      model[fired] = -1;
    }
    long long want = -1;
    for (long long m : model)
      if (m >= 0 && (want < 0 || m < want)) want = m;
    ASSERT_EQ(server_timers_next(&t), want);
    ASSERT_LE(t.heap.size(), 4 * n + 64) << "stale entries pile up";
  }
}

}  // namespace
