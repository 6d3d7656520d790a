#include "server/timers.h"

#include <climits>

static bool earlier(const ServerTimerEntry &a, const ServerTimerEntry &b) {
  return a.at_ms < b.at_ms;
}

static void sift_up(std::vector<ServerTimerEntry> *h, size_t i) {
  while (i > 0) {
    size_t parent = (i - 1) / 2;
    if (!earlier((*h)[i], (*h)[parent])) return;
    std::swap((*h)[i], (*h)[parent]);
    i = parent;
  }
}

static void sift_down(std::vector<ServerTimerEntry> *h, size_t i) {
  const size_t n = h->size();
  for (;;) {
    size_t least = i, l = 2 * i + 1, r = l + 1;
    if (l < n && earlier((*h)[l], (*h)[least])) least = l;
    if (r < n && earlier((*h)[r], (*h)[least])) least = r;
    if (least == i) return;
    std::swap((*h)[i], (*h)[least]);
    i = least;
  }
}

static void pop_top(std::vector<ServerTimerEntry> *h) {
  (*h)[0] = h->back();
  h->pop_back();
  if (!h->empty()) sift_down(h, 0);
}

static bool live(const ServerTimers *t, const ServerTimerEntry &e) {
  return t->gen[e.id] == e.gen;
}

// Stale entries are normally dropped as they surface; a heap that is mostly
// stale (deadlines moved again and again) is rebuilt from the live ones.
static void compact(ServerTimers *t) {
  if (t->heap.size() < 64 || t->heap.size() < 4 * t->gen.size()) return;
  std::vector<ServerTimerEntry> kept;
  for (const ServerTimerEntry &e : t->heap)
    if (live(t, e)) kept.push_back(e);
  t->heap.swap(kept);
  for (size_t i = t->heap.size() / 2; i-- > 0;) sift_down(&t->heap, i);
}

void server_timers_init(ServerTimers *t, size_t count) {
  t->heap.clear();
  t->gen.assign(count, 0);
  t->at.assign(count, -1);
}

void server_timers_arm(ServerTimers *t, uint32_t id, long long at_ms) {
  if (at_ms < 0) at_ms = -1;
  if (t->at[id] == at_ms) return;
  t->gen[id]++;
  t->at[id] = at_ms;
  if (at_ms < 0) return;
  t->heap.push_back({at_ms, id, t->gen[id]});
  sift_up(&t->heap, t->heap.size() - 1);
  compact(t);
}

long long server_timers_at(const ServerTimers *t, uint32_t id) { return t->at[id]; }

long long server_timers_next(ServerTimers *t) {
  while (!t->heap.empty() && !live(t, t->heap[0])) pop_top(&t->heap);
  return t->heap.empty() ? -1 : t->heap[0].at_ms;
}

bool server_timers_pop_due(ServerTimers *t, long long now_ms, uint32_t *id) {
  long long next = server_timers_next(t);
  if (next < 0 || next > now_ms) return false;
  *id = t->heap[0].id;
  pop_top(&t->heap);
  t->gen[*id]++;
  t->at[*id] = -1;
  return true;
}

int server_timers_wait_ms(ServerTimers *t, long long now_ms) {
  long long next = server_timers_next(t);
  if (next < 0) return -1;
  if (next <= now_ms) return 0;
  return next - now_ms > INT_MAX ? INT_MAX : static_cast<int>(next - now_ms);
}
