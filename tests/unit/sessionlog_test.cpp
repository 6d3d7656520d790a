// The session log's count of what a short write left out: console bytes,
// not the stamps framed around them.
#include "client/sessionlog.h"
#include "plumbing/stamp.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// For every length a write may stop at, the console bytes counted as logged
// are exactly those whose framing reached the file whole.
TEST(SessionLog, LoggedOfAShortWrite) {
  const std::string text = "ab\ncd\n\nef";
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(text.data());
  for (const char *stamp : {static_cast<const char *>(nullptr), "[stamp] "}) {
    for (int start : {0, 1}) {
      int at = start;
      std::string framed;
      stamp_frame(&at, stamp, bytes, text.size(), &framed);
      const size_t stamp_len = stamp == nullptr ? 0 : strlen(stamp);
      for (size_t written = 0; written <= framed.size(); written++) {
        // The model: frame each prefix and keep the longest that fits.
        size_t want = 0;
        for (size_t k = 0; k <= text.size(); k++) {
          int a = start;
          std::string prefix;
          stamp_frame(&a, stamp, bytes, k, &prefix);
          if (prefix.size() <= written && (k == 0 || prefix.size() > 0)) want = k;
        }
        EXPECT_EQ(sessionlog_logged(start, stamp_len, bytes, text.size(), written), want)
            << (stamp ? "stamped" : "plain") << " start " << start << " written " << written;
      }
    }
  }
}

}  // namespace
