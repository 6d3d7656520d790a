#include "tests/support/peer.h"

void PeerTest::SetUp() {
  SandboxTest::SetUp();
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(peer_open(&peer, SANDBOX_PEER_IF));
}
