// The private network namespace that every sandbox test runs in, and the
// links inside it (testkit/netns.h).
//
// The test main (sandbox_main.cpp) enters a fresh network namespace once per
// process, before any test runs: as root a plain network namespace, as any
// other user a user namespace mapped to root plus a network namespace. ctest
// runs every test in its own process, so every test starts with a namespace
// of its own that holds only `lo`. Nothing here ever touches an interface
// outside that namespace: when it could not be entered, every link helper
// fails and every sandbox test is skipped (or fails, under
// BRANTEL_REQUIRE_SANDBOX=1).
//
// Tests derive from SandboxTest, which checks the namespace and creates the
// veth pair: VETH_CLIENT_IF (02:00:00:00:00:01, for the program under test)
// joined to VETH_PEER_IF (02:00:00:00:00:0a, for the test's raw peer, see
// peer.h).
//
//   TEST_F(SandboxTest, Something) {
//     Child p;
//     ASSERT_OK(child_spawn(&p, BRANTEL_BIN, {VETH_CLIENT_IF}));
//     ...
//   }
#pragma once

#include "testkit/netns.h"
#include "tests/support/assertion.h"

#include <gtest/gtest.h>

#include <string>

// How long a test waits for what should come at once: a line, a frame, an
// exit. Long, so that only a fault, never a loaded machine, runs it out.
constexpr int WAIT_MS = 5000;

// Whether BRANTEL_REQUIRE_SANDBOX=1: then a missing namespace is a failure.
bool sandbox_required(void);

// First statement of every sandbox test (SandboxTest::SetUp does it): ends
// the test as skipped, or as failed under BRANTEL_REQUIRE_SANDBOX=1, when the
// namespace is missing.
#define SANDBOX_REQUIRE()                                                    \
  do {                                                                       \
    if (!netns_ready()) {                                                    \
      if (sandbox_required()) {                                              \
        FAIL() << "no private network namespace: " << netns_failure();       \
      } else {                                                               \
        GTEST_SKIP() << "no private network namespace: " << netns_failure(); \
      }                                                                      \
    }                                                                        \
  } while (0)

// Gives the calling process a mount namespace of its own (the programs it
// starts inherit it) with an empty tmpfs mounted on `where` (created if
// missing) with these mount options: for directories such as /run/lock that
// the programs write to and the machine's own must not see.
testing::AssertionResult sandbox_private_tmpfs(const std::string &where, const char *options);

// Base fixture of the sandbox tests: SetUp checks the namespace and creates
// the veth pair described by `veth` (set it in a derived fixture's
// constructor; with make_veth false it creates none and removes interfaces
// of those names left by an earlier test of the same process); TearDown
// kills every child process still running.
class SandboxTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  VethOptions veth;
  bool make_veth = true;
};
