/*
 * Checks deadline arithmetic on plain millisecond numbers passed in as the current time, so no
 * test reads a clock or sleeps.
 */
#include "plumbing/deadline.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(Deadline, NoneWaitsWithoutLimit) {
  // A wait of 0 means no deadline, which becomes -1 for poll, its value for blocking without
  // limit.
  Deadline d = deadline_after(5000, 0);
  EXPECT_EQ(d, DEADLINE_NONE);
  EXPECT_FALSE(deadline_passed(d, INT64_MAX));
  EXPECT_EQ(deadline_poll_timeout(d, 5000), -1);
  EXPECT_EQ(deadline_pause_ms(d, 5000, 1000), 1000);
}

TEST(Deadline, CountsDownToZeroAndStaysThere) {
  // The deadline falls at 5000 + 1500 = 6500, and that very millisecond already counts as passed.
  Deadline d = deadline_after(5000, 1500);
  EXPECT_FALSE(deadline_passed(d, 6499));
  EXPECT_TRUE(deadline_passed(d, 6500));
  EXPECT_TRUE(deadline_passed(d, 9000));
  EXPECT_EQ(deadline_poll_timeout(d, 5000), 1500);
  EXPECT_EQ(deadline_poll_timeout(d, 6499), 1);
  EXPECT_EQ(deadline_poll_timeout(d, 6500), 0);
  EXPECT_EQ(deadline_poll_timeout(d, 9000), 0) << "late: never negative, never waits without limit";
  // The retry pause never sleeps past the deadline.
  EXPECT_EQ(deadline_pause_ms(d, 5000, 1000), 1000);
  EXPECT_EQ(deadline_pause_ms(d, 6000, 1000), 500);
  EXPECT_EQ(deadline_pause_ms(d, 7000, 1000), 0);
}

TEST(Deadline, LongWaitFitsPollsTimeout) {
  // The remaining time exceeds what poll's int timeout can hold, so it is capped instead of
  // wrapping to a negative value.
  Deadline d = deadline_after(0, int64_t{INT_MAX} + 5000);
  EXPECT_EQ(deadline_poll_timeout(d, 0), INT_MAX);
}

}  // namespace

TEST(Deadline, EarliestLetsNoneGiveWay) {
  EXPECT_EQ(deadline_earliest(DEADLINE_NONE, DEADLINE_NONE), DEADLINE_NONE);
  EXPECT_EQ(deadline_earliest(DEADLINE_NONE, 0), 0) << "a deadline at time 0 is still a deadline";
  EXPECT_EQ(deadline_earliest(700, DEADLINE_NONE), 700);
  EXPECT_EQ(deadline_earliest(700, 300), 300);
  EXPECT_EQ(deadline_earliest(300, 700), 300);
}
