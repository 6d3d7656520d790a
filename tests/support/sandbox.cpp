/*
 * Prepares the links a sandbox test starts with, skipping or failing it when the namespace is
 * missing, and can give the process a private tmpfs.
 */
#include "tests/support/sandbox.h"

#include "testkit/child.h"

#include <errno.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>

bool sandbox_required(void) {
  const char *v = getenv("BRANTEL_REQUIRE_SANDBOX");
  return v != nullptr && strcmp(v, "1") == 0;
}

testing::AssertionResult sandbox_private_tmpfs(const std::string &where, const char *options) {
  if (unshare(CLONE_NEWNS) != 0)
    return testing::AssertionFailure() << "unshare(CLONE_NEWNS): " << strerror(errno);
  // The new namespace's mounts can still be shared with the old one, so without this step first
  // the tmpfs could propagate out.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return testing::AssertionFailure() << "making / private: " << strerror(errno);
  if (mkdir(where.c_str(), 01777) != 0 && errno != EEXIST)
    return testing::AssertionFailure() << "mkdir " << where << ": " << strerror(errno);
  if (mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) != 0)
    return testing::AssertionFailure() << "mount tmpfs on " << where << ": " << strerror(errno);
  return testing::AssertionSuccess();
}

void SandboxTest::SetUp() {
  SANDBOX_REQUIRE();
  if (make_veth) {
    ASSERT_OK(netns_make_veth(veth));
    return;
  }
  // Several tests may share one process, and so one namespace.
  for (const std::string &name : {veth.client_if, veth.peer_if})
    if (netns_link_flags(name) >= 0) {
      // Deleting one end of a veth pair removes the other too, so each name is looked up just
      // before its deletion.
      ASSERT_OK(netns_link_delete(name));
    }
}

void SandboxTest::TearDown() { child_kill_all(); }
