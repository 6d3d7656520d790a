// The private network namespace that every sandbox test runs in, and the
// links inside it.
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

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

constexpr const char *SANDBOX_CLIENT_IF = "bt0";
constexpr const char *SANDBOX_PEER_IF = "bp0";
extern const uint8_t SANDBOX_CLIENT_MAC[6];  // 02:00:00:00:00:01
extern const uint8_t SANDBOX_PEER_MAC[6];    // 02:00:00:00:00:0a

// Enters the namespace and brings `lo` up. Called once by main, while the
// process has one thread. Not called when gtest only lists the tests.
void sandbox_enter(void);

// Whether this process runs in its own network namespace.
bool sandbox_ready(void);
// Why the namespace could not be had (empty when it could).
const std::string &sandbox_failure(void);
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

struct VethOptions {
  std::string client_if = SANDBOX_CLIENT_IF;
  std::string peer_if = SANDBOX_PEER_IF;
  bool client_up = true;
  bool peer_up = true;
  int mtu = 0;  // 0: the default (1500)
};

// Creates the veth pair with the fixed MAC addresses (client end
// SANDBOX_CLIENT_MAC, peer end SANDBOX_PEER_MAC), first deleting interfaces
// of the same names left from an earlier test of the same process. When both
// ends are up it returns once both are running.
testing::AssertionResult sandbox_make_veth(const VethOptions &opt = VethOptions());

// Deletes an interface (a veth end takes its peer with it).
testing::AssertionResult sandbox_link_delete(const std::string &name);

// Sets an interface up or down.
testing::AssertionResult sandbox_link_set_up(const std::string &name, bool up);

// The interface's flags (IFF_UP, ...), or -1 with errno set (ENODEV when it
// does not exist).
int sandbox_link_flags(const std::string &name);

// Waits up to timeout_ms until the interface is up with carrier (IFF_RUNNING).
// A veth end gets its carrier, and the kernel attaches its transmit queue,
// only some time after both ends are up; until then frames sent on it are
// dropped without an error. So after bringing an end up (or after the
// program under test did), wait for the end a frame is to leave from.
testing::AssertionResult sandbox_link_wait_running(const std::string &name, int timeout_ms);

// Runs iproute2's `ip` with these arguments inside the namespace; fails with
// its output when it exits with a non-zero status.
testing::AssertionResult sandbox_ip(const std::vector<std::string> &args);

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
