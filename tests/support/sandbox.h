// The private network namespace that every sandbox test runs in, and the
// links inside it, as assertions over testkit/netns.h.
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
// veth pair: SANDBOX_CLIENT_IF (for the program under test) joined to
// SANDBOX_PEER_IF (for the test's TestPeer, see peer.h).
//
//   TEST_F(SandboxTest, Something) {
//     Proc p;
//     ASSERT_TRUE(proc_spawn(&p, BRANTEL_BIN, {SANDBOX_CLIENT_IF}));
//     ...
//   }
#pragma once

#include "testkit/netns.h"
#include "tests/support/assertion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

constexpr const char *SANDBOX_CLIENT_IF = VETH_CLIENT_IF;
constexpr const char *SANDBOX_PEER_IF = VETH_PEER_IF;
inline constexpr const uint8_t (&SANDBOX_CLIENT_MAC)[6] = VETH_CLIENT_MAC;  // 02:00:00:00:00:01
inline constexpr const uint8_t (&SANDBOX_PEER_MAC)[6] = VETH_PEER_MAC;      // 02:00:00:00:00:0a

// Enters the namespace and brings `lo` up. Called once by main, while the
// process has one thread. Not called when gtest only lists the tests.
inline void sandbox_enter(void) { (void)netns_enter(); }

// Whether this process runs in its own network namespace.
inline bool sandbox_ready(void) { return netns_ready(); }
// Why the namespace could not be had (empty when it could).
inline const std::string &sandbox_failure(void) { return netns_failure(); }
// Whether BRANTEL_REQUIRE_SANDBOX=1: then a missing namespace is a failure.
bool sandbox_required(void);

// First statement of every sandbox test (SandboxTest::SetUp does it): ends
// the test as skipped, or as failed under BRANTEL_REQUIRE_SANDBOX=1, when the
// namespace is missing.
#define SANDBOX_REQUIRE()                                                      \
  do {                                                                         \
    if (!sandbox_ready()) {                                                    \
      if (sandbox_required()) {                                                \
        FAIL() << "no private network namespace: " << sandbox_failure();      \
      } else {                                                                 \
        GTEST_SKIP() << "no private network namespace: " << sandbox_failure(); \
      }                                                                        \
    }                                                                          \
  } while (0)

// The link helpers of testkit/netns.h under the tests' names. A veth pair
// gets the fixed MAC addresses (client end SANDBOX_CLIENT_MAC, peer end
// SANDBOX_PEER_MAC) unless the options name others.
inline testing::AssertionResult sandbox_make_veth(const VethOptions &opt = VethOptions()) {
  return as_assertion(netns_make_veth(opt));
}
inline testing::AssertionResult sandbox_link_delete(const std::string &name) {
  return as_assertion(netns_link_delete(name));
}
inline testing::AssertionResult sandbox_link_set_up(const std::string &name, bool up) {
  return as_assertion(netns_link_set_up(name, up));
}
inline int sandbox_link_flags(const std::string &name) { return netns_link_flags(name); }
inline testing::AssertionResult sandbox_link_wait_running(const std::string &name,
                                                          int timeout_ms) {
  return as_assertion(netns_link_wait_running(name, timeout_ms));
}
inline testing::AssertionResult sandbox_ip(const std::vector<std::string> &args) {
  return as_assertion(netns_ip(args));
}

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
