#include "server/core/timers.h"

#include <algorithm>

// The order std::push_heap keeps: the top is the entry no other comes
// before, so "later" puts the earliest deadline on top.
static bool later(const ServerTimerEntry &a, const ServerTimerEntry &b) {
  return a.at_ms > b.at_ms;
}

static void pop_top(std::vector<ServerTimerEntry> *h) {
  std::pop_heap(h->begin(), h->end(), later);
  h->pop_back();
}

static bool live(const ServerTimers *t, const ServerTimerEntry &e) {
  return t->gen[e.id] == e.gen;
}

// Stale entries are normally dropped as they surface; a heap that is mostly
// stale (deadlines moved again and again) is rebuilt from the live ones.
static void compact(ServerTimers *t) {
  if (t->heap.size() < 64 || t->heap.size() < 4 * t->gen.size()) return;
  t->heap.erase(std::remove_if(t->heap.begin(), t->heap.end(),
                               [t](const ServerTimerEntry &e) { return !live(t, e); }),
                t->heap.end());
  std::make_heap(t->heap.begin(), t->heap.end(), later);
}

void server_timers_init(ServerTimers *t, size_t count) {
  t->heap.clear();
  t->gen.assign(count, 0);
  t->at.assign(count, DEADLINE_NONE);
}

void server_timers_arm(ServerTimers *t, uint32_t id, Deadline at_ms) {
  if (at_ms < 0) at_ms = DEADLINE_NONE;
  if (t->at[id] == at_ms) return;
  t->gen[id]++;
  t->at[id] = at_ms;
  if (at_ms == DEADLINE_NONE) return;
  t->heap.push_back({at_ms, id, t->gen[id]});
  std::push_heap(t->heap.begin(), t->heap.end(), later);
  compact(t);
}

Deadline server_timers_at(const ServerTimers *t, uint32_t id) { return t->at[id]; }

Deadline server_timers_next(ServerTimers *t) {
  while (!t->heap.empty() && !live(t, t->heap.front())) pop_top(&t->heap);
  return t->heap.empty() ? DEADLINE_NONE : t->heap.front().at_ms;
}

bool server_timers_pop_due(ServerTimers *t, int64_t now_ms, uint32_t *id) {
  if (!deadline_passed(server_timers_next(t), now_ms)) return false;
  *id = t->heap.front().id;
  pop_top(&t->heap);
  t->gen[*id]++;
  t->at[*id] = DEADLINE_NONE;
  return true;
}

int server_timers_wait_ms(ServerTimers *t, int64_t now_ms) {
  return deadline_poll_timeout(server_timers_next(t), now_ms);
}
