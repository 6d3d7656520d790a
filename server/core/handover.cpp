#include "server/core/handover.h"

#include <algorithm>

void handover_begin(Handover *h, long long now_ms) {
  h->active = 1;
  h->started_ms = now_ms;
  h->last_ms = now_ms;
  h->line.clear();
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
  h->line.clear();
  h->line.shrink_to_fit();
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
    // The ready string may begin in an earlier read: looked for in the line
    // so far and what came, and only where it ends in what came (the line
    // alone was searched before).
    const std::string text = h->line + std::string(bytes, n);
    const size_t from = h->line.size() >= ready.size() ? h->line.size() - ready.size() + 1 : 0;
    const size_t at = text.find(ready, from);
    if (at != std::string::npos) {
      const size_t nl = at == 0 ? std::string::npos : text.rfind('\n', at - 1);
      const size_t start = nl == std::string::npos ? 0 : nl + 1;
      if (start < h->line.size()) {
        cut->prefix = h->line.substr(start);
      } else {
        cut->discard = start - h->line.size();
      }
      h->discarded += cut->discard;
      cut->end = finish(h, HANDOVER_READY);
      return;
    }
    const size_t nl = text.rfind('\n');
    size_t keep = nl == std::string::npos ? 0 : nl + 1;
    keep = std::max(keep, text.size() > HANDOVER_LINE_MAX ? text.size() - HANDOVER_LINE_MAX : 0);
    h->line = text.substr(keep);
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
