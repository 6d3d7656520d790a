// However a user leaves brantel, the console's session ends with them: the
// next station meets a fresh shell, not the first user's.
#include "tests/support/server_fixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>

namespace {


enum Way { CLOSE_KEY, KILLED, WINDOW_CLOSED };

struct Leave {
  const char *name;
  Way way;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const Leave &l, std::ostream *os) { *os << l.name; }

class Leaving : public ServerSandbox, public testing::WithParamInterface<Leave> {};

TEST_P(Leaving, NextStationMeetsAFreshShell) {
  ASSERT_TRUE(start_server({{0, SHELL}}));
  Child first;
  ASSERT_OK(child_spawn(&first, BRANTEL_BIN, {VETH_CLIENT_IF, "0"}, on_pty()));
  ASSERT_OK(child_wait_for(&first, CHILD_STDOUT, BANNER, WAIT_MS));
  // The echo of the typed line holds the unexpanded $((6*7)), so "set-42" can come only from the
  // shell's own answer, which proves that secret is set by then.
  ASSERT_OK(child_write(&first, "secret=first-user; echo set-$((6*7))\r"));
  ASSERT_OK(child_wait_for(&first, CHILD_STDOUT, "set-42", WAIT_MS));

  switch (GetParam().way) {
    case CLOSE_KEY:
      ASSERT_OK(child_write(&first, "\x1d"));
      break;
    case KILLED:
      ASSERT_EQ(child_signal(&first, SIGTERM), 0);
      break;
    case WINDOW_CLOSED:
      // Closing the terminal's master side hangs it up, as a closed window does. Both fields
      // become -1 so that no later call uses the stale descriptor number.
      close(first.out_fd);
      first.in_fd = first.out_fd = -1;
      break;
  }
  ASSERT_OK(child_wait_end(&first, WAIT_MS));
  ASSERT_OK(
      child_wait_for(&server, CHILD_STDERR, "console 0: detached 02:00:00:00:00:01", WAIT_MS));
  // The second "started" line belongs to the replacement shell; the first came from the shell that
  // held the secret.
  ASSERT_OK(child_wait_for(&server, CHILD_STDERR, "console 0: started", WAIT_MS, 2));

  Child second;
  ASSERT_OK(child_spawn(&second, BRANTEL_BIN, {VETH_CLIENT_IF, "0"}, on_pty()));
  ASSERT_OK(child_wait_for(&second, CHILD_STDOUT, BANNER, WAIT_MS));
  ASSERT_OK(child_write(&second, "echo got-[$secret]-end\r"));
  // The typed line's echo, then the answer.
  ASSERT_OK(child_wait_for(&second, CHILD_STDOUT, "]-end", WAIT_MS, 2));
  // The echoed line still reads got-[$secret]-end, so it matches neither pattern and only the
  // shell's answer is counted: empty brackets for a fresh shell, first-user for the old one.
  EXPECT_EQ(text_count(second.out, "got-[]-end"), 1) << second.out;
  EXPECT_EQ(text_count(second.out, "got-[first-user]"), 0) << second.out;
  ASSERT_OK(child_write(&second, "\x1d"));
  int code = -1;
  EXPECT_OK(child_wait_exit(&second, WAIT_MS, &code));
  EXPECT_EQ(code, 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, Leaving,
                         testing::Values(Leave{"CloseKey", CLOSE_KEY}, Leave{"Killed", KILLED},
                                         Leave{"WindowClosed", WINDOW_CLOSED}),
                         [](const testing::TestParamInfo<Leave> &p) { return p.param.name; });

}  // namespace
