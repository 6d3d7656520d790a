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

#include "plumbing/clock.h"
#include "testkit/child.h"
#include "testkit/text.h"
#include "tests/support/assertion.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

// brantel's last line before its loop runs, as a whole line on pipes and
// on a raw terminal.
const std::string BANNER = "Use CTRL-] to close connection.";
const std::string BANNER_LF = BANNER + "\n";
const std::string BANNER_CRLF = BANNER + "\r\n";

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

// Whether the child waits for `ms` without spinning, its output collected
// meanwhile: it may use a quarter of the processor time that passes. A
// loop that polls without blocking takes all of it, one that retries every
// millisecond a good share; one that blocks as it should takes next to
// none however loaded the machine is (load slows a process down, it never
// makes waiting cost more).
inline testing::AssertionResult waits_without_spinning(Child *c, int ms) {
  const long before = child_cpu_ticks(c->pid);
  if (before < 0) return testing::AssertionFailure() << "no processor time for " << c->pid;
  const long long start = clock_now_ms();
  child_pump(c, ms);
  const long used = child_cpu_ticks(c->pid) - before;
  const long long elapsed = clock_now_ms() - start;
  const long allowed = static_cast<long>(sysconf(_SC_CLK_TCK) * elapsed / 1000 / 4);
  if (used <= allowed) return testing::AssertionSuccess();
  return testing::AssertionFailure() << used << " clock ticks of processor time in " << elapsed
                                     << " ms of waiting (at most " << allowed << ")";
}

// As a returning user has it: brantel remembers `station` as the one that
// answered `console` on `ifname` before, so that it says nothing when that
// station answers again. In the test's own state directory (the test main
// sets XDG_STATE_HOME).
inline testing::AssertionResult remember_station(const char *ifname, int console,
                                                 const uint8_t station[6]) {
  const char *state = getenv("XDG_STATE_HOME");
  if (state == nullptr) return testing::AssertionFailure() << "no XDG_STATE_HOME";
  const std::string dir = std::string(state) + "/brantel";
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return testing::AssertionFailure() << dir << ": " << strerror(errno);
  const std::string path = dir + "/" + ifname + "-console-" + std::to_string(console);
  FILE *f = fopen(path.c_str(), "w");
  if (f == nullptr) return testing::AssertionFailure() << path << ": " << strerror(errno);
  fprintf(f, "%s\n", mac_text(station).c_str());
  if (fclose(f) != 0) return testing::AssertionFailure() << path << ": " << strerror(errno);
  return testing::AssertionSuccess();
}
