// Test main of the sandbox tests: enters the private network namespace
// before gtest starts, and kills every child a test leaves running.
#include "testkit/child.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

namespace {

class ChildReaper : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo &) override { child_kill_all(); }
};

bool only_listing(int argc, char **argv) {
  for (int i = 1; i < argc; i++)
    if (strncmp(argv[i], "--gtest_list_tests", 18) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  // The build lists the tests with --gtest_list_tests; that needs no
  // namespace, and the build may run where none can be had.
  if (!only_listing(argc, argv)) (void)netns_enter();  // failing, every sandbox test says why
  // A child that exits while a test writes to it must fail the write, not
  // kill the test.
  signal(SIGPIPE, SIG_IGN);
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new ChildReaper);
  int result = RUN_ALL_TESTS();
  child_kill_all();
  return result;
}
