#include "client/deadline.h"
#include "client/loop.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(Deadline, NoneWaitsWithoutLimit) {
  Deadline d = deadline_after(5000, 0);
  EXPECT_FALSE(d.set);
  EXPECT_FALSE(deadline_passed(&d, INT64_MAX));
  EXPECT_EQ(deadline_poll_timeout(&d, 5000), -1);
  EXPECT_EQ(deadline_pause_ms(&d, 5000, 1000), 1000);
}

TEST(Deadline, CountsDownToZeroAndStaysThere) {
  Deadline d = deadline_after(5000, 1500);
  EXPECT_FALSE(deadline_passed(&d, 6499));
  EXPECT_TRUE(deadline_passed(&d, 6500));
  EXPECT_TRUE(deadline_passed(&d, 9000));
  EXPECT_EQ(deadline_poll_timeout(&d, 5000), 1500);
  EXPECT_EQ(deadline_poll_timeout(&d, 6499), 1);
  EXPECT_EQ(deadline_poll_timeout(&d, 6500), 0);
  EXPECT_EQ(deadline_poll_timeout(&d, 9000), 0) << "late: never negative, never waits without limit";
  // The retry pause never sleeps past the deadline.
  EXPECT_EQ(deadline_pause_ms(&d, 5000, 1000), 1000);
  EXPECT_EQ(deadline_pause_ms(&d, 6000, 1000), 500);
  EXPECT_EQ(deadline_pause_ms(&d, 7000, 1000), 0);
}

TEST(Deadline, LongWaitFitsPollsTimeout) {
  Deadline d = deadline_after(0, int64_t{INT_MAX} + 5000);
  EXPECT_EQ(deadline_poll_timeout(&d, 0), INT_MAX);
}

// With -w a run outlives its input, in both modes; a timed scan's status
// says whether anyone answered.
TEST(TimedScanDecision, InputEndAndExitStatus) {
  ClientConfig cfg;
  config_init(&cfg);
  EXPECT_TRUE(loop_input_end_ends_run(&cfg));
  cfg.wait_ms = 1000;
  EXPECT_FALSE(loop_input_end_ends_run(&cfg)) << "a connection lingers for the answer";
  cfg.scan_mode = 1;
  EXPECT_FALSE(loop_input_end_ends_run(&cfg));
  cfg.wait_ms = 0;
  EXPECT_TRUE(loop_input_end_ends_run(&cfg));
  EXPECT_EQ(loop_scan_exit_status(0), 1);
  EXPECT_EQ(loop_scan_exit_status(1), 0);
  EXPECT_EQ(loop_scan_exit_status(2), 0);
}

}  // namespace
