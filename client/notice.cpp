#include "client/notice.h"

void notice_lines_feed(NoticeLines *s, const uint8_t *bytes, size_t n) {
  for (size_t i = 0; i < n; i++) {
    const uint8_t c = bytes[i];
    if (c == '\r' || c == '\n') {
      // A line cut short within the head was never a notice.
      if (s->matched > 0 && !s->in_notice && !s->in_other) s->others++;
      s->matched = 0;
      s->in_notice = s->in_other = false;
      continue;
    }
    if (s->in_notice || s->in_other) continue;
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
