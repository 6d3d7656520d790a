/*
 * Opens the raw peer only if the base set-up neither skipped nor failed.
 */
#include "tests/support/peer.h"

void PeerTest::SetUp() {
  SandboxTest::SetUp();
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_OK(rawpeer_open(&peer, VETH_PEER_IF));
}
