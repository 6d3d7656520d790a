// Child processes for tests, as assertions: the real programs run with argv
// (execv, no shell), either on pipes or on a pseudo-terminal, and
// everything they print is collected while the test waits for it. The work
// is done by testkit/child.h; this layer names it for the tests.
//
//   Proc p;
//   ASSERT_TRUE(proc_spawn(&p, BRANTEL_BIN, {"bt0"}));
//   ASSERT_TRUE(proc_wait_for(&p, PROC_STDERR, "Use CTRL-]", 5000));
//   proc_close_stdin(&p);
//   int code = -1;
//   ASSERT_TRUE(proc_wait_exit(&p, 5000, &code));
//
// Every wait has a timeout. A child still running when its Proc is
// destroyed, or when a test ends (the sandbox test main calls
// proc_kill_all), is killed and reaped.
//
// Paths of the programs under test come from compile definitions of the
// sandbox tests: BRANTEL_BIN, and BRANTEL_SERVER_BIN when the server is
// built.
#pragma once

#include "plumbing/clock.h"
#include "testkit/child.h"
#include "testkit/text.h"
#include "tests/support/assertion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Proc = Child;
using ProcOptions = ChildOptions;
using ProcStream = ChildStream;
constexpr ProcStream PROC_STDOUT = CHILD_STDOUT;
constexpr ProcStream PROC_STDERR = CHILD_STDERR;

inline testing::AssertionResult proc_spawn(Proc *p, const std::string &path,
                                           const std::vector<std::string> &args,
                                           const ProcOptions &opt = ProcOptions()) {
  return as_assertion(child_spawn(p, path, args, opt));
}
inline testing::AssertionResult proc_write(Proc *p, const std::string &data) {
  return as_assertion(child_write(p, data));
}
inline testing::AssertionResult proc_wait_for(Proc *p, ProcStream s, const std::string &text,
                                              int timeout_ms, int count = 1) {
  return as_assertion(child_wait_for(p, s, text, timeout_ms, count));
}
inline testing::AssertionResult proc_wait_exit(Proc *p, int timeout_ms, int *code) {
  return as_assertion(child_wait_exit(p, timeout_ms, code));
}
inline testing::AssertionResult proc_set_winsize(Proc *p, unsigned short rows,
                                                 unsigned short cols) {
  return as_assertion(child_set_winsize(p, rows, cols));
}

// What cannot fail, under the tests' names.
inline void proc_close_stdin(Proc *p) { child_close_stdin(p); }
inline void proc_pump(Proc *p, int timeout_ms) { child_pump(p, timeout_ms); }
inline bool proc_running(Proc *p) { return child_running(p); }
inline int proc_signal(Proc *p, int sig) { return child_signal(p, sig); }
inline void proc_kill(Proc *p) { child_kill(p); }
inline void proc_kill_all(void) { child_kill_all(); }
inline std::string proc_describe(const Proc *p) { return child_describe(p); }

// Waits for the child to end in any way (proc_wait_exit takes only exits).
inline testing::AssertionResult proc_wait_end(Proc *p, int timeout_ms) {
  long long deadline = clock_now_ms() + timeout_ms;
  while (proc_running(p)) {
    if (clock_now_ms() > deadline)
      return testing::AssertionFailure() << "still running after " << timeout_ms << " ms\n"
                                         << proc_describe(p);
    proc_pump(p, 20);
  }
  return testing::AssertionSuccess();
}

// Closes with a lone CTRL-]: brantel must hang up and end with status 0.
inline testing::AssertionResult proc_leave(Proc *client, int timeout_ms) {
  testing::AssertionResult r = proc_write(client, "\x1d");
  if (!r) return r;
  int code = -1;
  r = proc_wait_exit(client, timeout_ms, &code);
  if (!r) return r;
  if (code != 0) return testing::AssertionFailure() << "brantel ended with status " << code;
  return testing::AssertionSuccess();
}
