#include "tests/support/sandbox.h"

#include "tests/support/proc.h"

#include <stdlib.h>
#include <string.h>

bool sandbox_required(void) {
  const char *v = getenv("BRANTEL_REQUIRE_SANDBOX");
  return v != nullptr && strcmp(v, "1") == 0;
}

void SandboxTest::SetUp() {
  SANDBOX_REQUIRE();
  if (make_veth) {
    ASSERT_TRUE(sandbox_make_veth(veth));
    return;
  }
  // Several tests may share one process, and so one namespace.
  for (const std::string &name : {veth.client_if, veth.peer_if})
    if (sandbox_link_flags(name) >= 0) {
      ASSERT_TRUE(sandbox_link_delete(name));
    }
}

void SandboxTest::TearDown() { proc_kill_all(); }
