// testkit's results as GoogleTest assertions: the reason becomes the failure
// message. The calls keep testkit's own names:
//
//   ASSERT_OK(child_spawn(&p, BRANTEL_BIN, {VETH_CLIENT_IF}));
//   EXPECT_FALSE(rawpeer_recv(&peer, &f, 300, CONSOLE_ETHERTYPE).ok);
#pragma once

#include "testkit/result.h"

#include <gtest/gtest.h>

inline testing::AssertionResult as_assertion(const KitResult &r) {
  if (r.ok) return testing::AssertionSuccess();
  return testing::AssertionFailure() << r.why;
}

#define ASSERT_OK(result) ASSERT_TRUE(as_assertion(result))
#define EXPECT_OK(result) EXPECT_TRUE(as_assertion(result))
