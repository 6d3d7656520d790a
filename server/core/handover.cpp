#include "server/core/handover.h"

#include <algorithm>

void handover_begin(Handover *h, long long now_ms) {
  h->active = 1;
  h->started_ms = now_ms;
  h->last_ms = now_ms;
  h->tail.clear();
  h->discarded = 0;
}

Deadline handover_deadline(const Handover *h, long long settle_ms, const std::string &ready) {
  if (!h->active) return DEADLINE_NONE;
  long long quiet = h->last_ms + settle_ms;
  if (!ready.empty()) quiet = std::max(quiet, h->started_ms + HANDOVER_READY_WAIT_MS);
  return std::min(quiet, h->started_ms + HANDOVER_MAX_MS);
}

static HandoverEnd finish(Handover *h, HandoverEnd end) {
  h->active = 0;
  h->tail.clear();
  return end;
}

HandoverEnd handover_expire(Handover *h, long long settle_ms, const std::string &ready,
                            long long now_ms) {
  const long long due = handover_deadline(h, settle_ms, ready);
  if (!deadline_passed(due, now_ms)) return HANDOVER_GOING;
  return finish(h, now_ms >= h->started_ms + HANDOVER_MAX_MS ? HANDOVER_LIMIT : HANDOVER_QUIET);
}

void handover_feed(Handover *h, long long settle_ms, const std::string &ready,
                   const uint8_t *in, size_t n, long long now_ms, HandoverCut *cut) {
  cut->discard = 0;
  cut->prefix.clear();
  cut->end = HANDOVER_GOING;
  if (!h->active || n == 0) return;
  cut->end = handover_expire(h, settle_ms, ready, now_ms);
  if (cut->end != HANDOVER_GOING) return;
  const char *bytes = reinterpret_cast<const char *>(in);
  if (!ready.empty()) {
    // The ready string may begin in an earlier read: looked for in the
    // tail kept from those and what came (the tail is shorter than the
    // string, so it is found only where it ends in what came).
    const std::string text = h->tail + std::string(bytes, n);
    const size_t at = text.find(ready);
    if (at != std::string::npos) {
      if (at < h->tail.size()) {
        cut->prefix = h->tail.substr(at);
        h->discarded -= cut->prefix.size();  // counted when it came, shown now
      } else {
        cut->discard = at - h->tail.size();
      }
      h->discarded += cut->discard;
      cut->end = finish(h, HANDOVER_READY);
      return;
    }
    const size_t keep = std::min(text.size(), ready.size() - 1);
    h->tail = text.substr(text.size() - keep);
  }
  cut->discard = n;
  h->discarded += n;
  h->last_ms = now_ms;
}

const char *handover_end_name(HandoverEnd end) {
  switch (end) {
    case HANDOVER_QUIET:
      return "quiet";
    case HANDOVER_READY:
      return "ready";
    case HANDOVER_LIMIT:
      return "limit";
    case HANDOVER_GOING:
      break;
  }
  return "going";
}
