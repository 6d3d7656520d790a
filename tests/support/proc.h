// The programs under test as children (testkit/child.h): started with argv
// (execv, no shell), on pipes or on a pseudo-terminal, everything they print
// collected while the test waits for it.
//
//   Child p;
//   ASSERT_OK(child_spawn(&p, BRANTEL_BIN, {"bt0"}));
//   ASSERT_OK(child_wait_for(&p, CHILD_STDERR, "Use CTRL-]", WAIT_MS));
//   child_close_stdin(&p);
//   int code = -1;
//   ASSERT_OK(child_wait_exit(&p, WAIT_MS, &code));
//
// Every wait has a timeout. A child still running when its Child is
// destroyed, or when a test ends (the sandbox test main calls
// child_kill_all), is killed and reaped.
//
// Paths of the programs under test come from compile definitions of the
// sandbox tests: BRANTEL_BIN, and BRANTEL_SERVER_BIN when the server is
// built.
#pragma once

#include "testkit/child.h"
#include "testkit/text.h"
#include "tests/support/assertion.h"

#include <gtest/gtest.h>

// A child on a pseudo-terminal of this window size.
inline ChildOptions on_pty(unsigned short rows = 24, unsigned short cols = 80) {
  ChildOptions opt;
  opt.pty = true;
  opt.rows = rows;
  opt.cols = cols;
  return opt;
}

// Closes with a lone CTRL-]: brantel must hang up and end with status 0.
inline testing::AssertionResult brantel_leave(Child *client, int timeout_ms) {
  testing::AssertionResult r = as_assertion(child_write(client, "\x1d"));
  if (!r) return r;
  int code = -1;
  r = as_assertion(child_wait_exit(client, timeout_ms, &code));
  if (!r) return r;
  if (code != 0) return testing::AssertionFailure() << "brantel ended with status " << code;
  return testing::AssertionSuccess();
}
