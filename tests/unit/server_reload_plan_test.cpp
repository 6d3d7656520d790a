/*
 * Parses two config texts and checks how reload_plan compares them. The plan speaks in positions,
 * not console numbers: old_fate runs along the old list, and new_from along the new one, with the
 * old position that carries on or -1. reload_summary turns the plan into a line of console
 * numbers. One plan serves three comparisons, so each call must replace the last result.
 */
#include "server/core/config_file.h"
#include "server/core/reload_plan.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// EXPECT and not ASSERT, which needs a function returning void; a text that fails to parse is
// recorded and the test goes on.
ServerConfig parsed(const std::string &text) {
  ServerConfig cfg;
  std::string err;
  EXPECT_EQ(server_config_file_parse("lab.conf", text, &cfg, &err), 0) << err;
  return cfg;
}

// Each console of the new file kept, started or started anew; each of the
// old kept, ended or changed; and the line that says so.
TEST(ServerReloadPlan, KeepsWhatIsTheSameOnly) {
  const ServerConfig old_cfg = parsed(
      "interface eth1\n"
      "console 0 name=router-a serial /dev/ttyS0,115200,logout=exit\\r\n"
      "console 1 name=shell program exec sh\n"
      "console 2 name=top keep program top\n"
      "console 3 name=old-board program sh\n"
      "console 5 serial /dev/ttyS1\n"
      "console 6 program cat\n");
  const ServerConfig new_cfg = parsed(
      "interface eth2\n"
      "idle 5\n"                                                      // no console's business
      "console 6 program cat   # same, moved to the top\n"
      "console 0 name=router-a serial /dev/ttyS0,115200,logout=exit\\r\n"
      "console 1 name=shell program exec  sh\n"                      // the command differs
      "console 2 name=top program top\n"                             // keep no more
      "console 4 program sh\n"                                       // new
      "console 5 name=b serial /dev/ttyS1\n");                       // named now
  ReloadPlan plan;
  reload_plan(&old_cfg, &new_cfg, &plan);
  ASSERT_EQ(plan.old_fate.size(), 6u);
  EXPECT_EQ(plan.old_fate[0], RELOAD_KEEP);
  EXPECT_EQ(plan.old_fate[1], RELOAD_CHANGED);
  EXPECT_EQ(plan.old_fate[2], RELOAD_CHANGED);
  EXPECT_EQ(plan.old_fate[3], RELOAD_GONE);
  // Position 4 is console 5, as the old file has no console 4.
  EXPECT_EQ(plan.old_fate[4], RELOAD_CHANGED);
  EXPECT_EQ(plan.old_fate[5], RELOAD_KEEP);
  // Console 6 moved from position 5 to 0 and is still kept; changed consoles get -1 just as the
  // new console 4 does.
  EXPECT_EQ(plan.new_from, (std::vector<int>{5, 0, -1, -1, -1, -1}));
  EXPECT_TRUE(plan.interface_changed);
  EXPECT_EQ(reload_summary("/etc/brantel/lab.conf", &plan),
            "reloaded /etc/brantel/lab.conf: 1 console added (4), 1 ended (3), 3 changed "
            "(1, 2, 5), 2 unchanged");

  // A serial line's every setting counts, logout= included.
  const ServerConfig other = parsed(
      "interface eth1\nconsole 0 name=router-a serial /dev/ttyS0,115200,logout=quit\\r\n");
  reload_plan(&old_cfg, &other, &plan);
  EXPECT_EQ(plan.old_fate[0], RELOAD_CHANGED);
  EXPECT_FALSE(plan.interface_changed);

  reload_plan(&old_cfg, &old_cfg, &plan);
  // Groups with a count of zero are left out.
  EXPECT_EQ(reload_summary("f", &plan), "reloaded f: 6 unchanged");
  EXPECT_EQ(plan.new_from, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

}  // namespace
