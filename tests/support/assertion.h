// A support result as a GoogleTest assertion: the reason becomes the
// failure message.
#pragma once

#include "testkit/result.h"

#include <gtest/gtest.h>

inline testing::AssertionResult as_assertion(const KitResult &r) {
  if (r.ok) return testing::AssertionSuccess();
  return testing::AssertionFailure() << r.why;
}
