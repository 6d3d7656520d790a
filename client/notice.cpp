#include "client/notice.h"

#include <cstring>

namespace {

// Where the next CR or LF is at or after `from`, or `end`. The last place
// each was found is kept across calls within one feed, so that a piece of
// many lines is searched once for each.
struct LineEnds {
  const uint8_t *cr = nullptr;
  const uint8_t *lf = nullptr;
};

const uint8_t *next_line_end(LineEnds *e, const uint8_t *from, const uint8_t *end) {
  if (e->cr < from) {
    e->cr = static_cast<const uint8_t *>(memchr(from, '\r', static_cast<size_t>(end - from)));
    if (e->cr == nullptr) e->cr = end;
  }
  if (e->lf < from) {
    e->lf = static_cast<const uint8_t *>(memchr(from, '\n', static_cast<size_t>(end - from)));
    if (e->lf == nullptr) e->lf = end;
  }
  return e->cr < e->lf ? e->cr : e->lf;
}

}  // namespace

void notice_lines_feed(NoticeLines *s, const uint8_t *bytes, size_t n) {
  if (n == 0) return;
  const uint8_t *at = bytes;
  const uint8_t *const end = bytes + n;
  LineEnds ends;
  while (at < end) {
    // The rest of a line already told apart is skipped to its end at once.
    if (s->in_notice || s->in_other) {
      at = next_line_end(&ends, at, end);
      if (at == end) break;
    }
    const uint8_t c = *at++;
    if (c == '\r' || c == '\n') {
      // A line cut short within the head was never a notice.
      if (s->matched > 0 && !s->in_notice && !s->in_other) s->others++;
      s->matched = 0;
      s->in_notice = s->in_other = false;
      continue;
    }
    if (c == static_cast<uint8_t>(NOTICE_HEAD[s->matched])) {
      if (++s->matched == NOTICE_HEAD_LEN) {
        s->in_notice = true;
        s->notices++;
      }
      continue;
    }
    s->in_other = true;
    s->others++;
  }
}

bool notice_lines_answered(const NoticeLines *s) {
  return s->others > 0 || (s->matched > 0 && !s->in_notice);
}

bool notice_only(const uint8_t *bytes, size_t n) {
  NoticeLines s{};
  notice_lines_feed(&s, bytes, n);
  return s.notices > 0 && !notice_lines_answered(&s);
}
