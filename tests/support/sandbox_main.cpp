// Test main of the sandbox tests: enters the private network namespace
// before gtest starts, and kills every child a test leaves running. Each
// test gets a state directory of its own (XDG_STATE_HOME) for what brantel
// remembers, so that no test writes into the home of whoever runs them and
// none meets what another remembered.
#include "testkit/child.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

class ChildReaper : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo &) override {
    char dir[] = "/tmp/brantel-state-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
      perror("mkdtemp");
      abort();  // never fall back on the real home
    }
    state_dir = dir;
    setenv("XDG_STATE_HOME", dir, 1);
  }
  void OnTestEnd(const testing::TestInfo &) override {
    child_kill_all();
    remove_state_dir();
  }

 public:
  void remove_state_dir(void) {
    if (state_dir.empty()) return;
    const pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/rm", "rm", "-rf", "--", state_dir.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    if (pid > 0) (void)waitpid(pid, nullptr, 0);
    state_dir.clear();
  }

 private:
  std::string state_dir;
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
