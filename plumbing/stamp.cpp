/*
 * Renders wall-clock time as text and weaves it into a byte stream; every line begun within one
 * stamp_frame call gets the same stamp.
 */
#include "plumbing/stamp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

void stamp_format(const struct tm *local, long millis, char *out) {
  long offset = local->tm_gmtoff / 60;  // minutes east of UTC
  // The sign is taken before labs, so -1800 seconds gives -00:30.
  const char sign = offset < 0 ? '-' : '+';
  offset = labs(offset);
  snprintf(out, STAMP_MAX, "%04d-%02d-%02dT%02d:%02d:%02d.%03ld%c%02ld:%02ld ",
           local->tm_year + 1900, local->tm_mon + 1, local->tm_mday, local->tm_hour,
           local->tm_min, local->tm_sec, millis % 1000, sign, (offset / 60) % 100, offset % 60);
}

void stamp_now(char *out) {
  timespec now{};
  struct tm local {};
  (void)clock_gettime(CLOCK_REALTIME, &now);
  // A failed conversion still yields a well-formed stamp, 1900-01-00T00:00:00 with offset +00:00.
  if (localtime_r(&now.tv_sec, &local) == nullptr) memset(&local, 0, sizeof local);
  stamp_format(&local, now.tv_nsec / 1000000, out);
}

void stamp_frame(int *at_line_start, const char *stamp, const uint8_t *bytes, size_t n,
                 std::string *out) {
  if (stamp == nullptr) {
    out->append(reinterpret_cast<const char *>(bytes), n);
    // Tracked even without a stamp; an empty write leaves the position alone.
    if (n > 0) *at_line_start = bytes[n - 1] == '\n';
    return;
  }
  size_t at = 0;
  while (at < n) {
    // With the flag set, "a\nb" gets two stamps and leaves it 0, so the next call continues b
    // unstamped.
    if (*at_line_start) out->append(stamp);
    const void *nl = memchr(bytes + at, '\n', n - at);
    const size_t end =
        nl != nullptr ? static_cast<size_t>(static_cast<const uint8_t *>(nl) - bytes) + 1 : n;
    out->append(reinterpret_cast<const char *>(bytes + at), end - at);
    *at_line_start = nl != nullptr;
    at = end;
  }
}
