#include "server/core/turns.h"

void server_turns_init(ServerTurns *t, size_t count) {
  t->waiting.clear();
  t->waiting.reserve(count);
  t->joined.assign(count, 0);
  t->spent.assign(count, 0);
  t->typed = 0;
  t->typing_until = DEADLINE_NONE;
}

void server_turns_join(ServerTurns *t, size_t console) {
  if (console >= t->joined.size() || t->joined[console]) return;
  t->joined[console] = 1;
  t->waiting.push_back(console);
}

size_t server_turns_take_round(ServerTurns *t, std::vector<size_t> *round) {
  // Both lists keep their storage, as large as the consoles: a round
  // allocates nothing once the first has run.
  round->clear();
  round->reserve(t->joined.size());
  for (size_t i : t->waiting)
    if (!t->spent[i]) round->push_back(i);
  const size_t lead = round->size();
  for (size_t i : t->waiting)
    if (t->spent[i]) round->push_back(i);
  for (size_t i : t->waiting) t->joined[i] = 0;
  t->waiting.clear();
  return lead;
}

void server_turns_spent(ServerTurns *t, size_t console, bool spent) {
  if (console < t->spent.size()) t->spent[console] = spent ? 1 : 0;
}

void server_turns_typed(ServerTurns *t, size_t console, int64_t now_ms) {
  t->typed = console;
  t->typing_until = deadline_after(now_ms, SERVER_TYPING_MS);
}

int server_turn_frames(const ServerTurns *t, size_t consoles, size_t console, int64_t now_ms) {
  // A console's own keys do not shorten its turns: `cat` of a big file
  // runs at full speed just after it was typed.
  const bool typing_elsewhere = t->typed != console && t->typing_until != DEADLINE_NONE &&
                                !deadline_passed(t->typing_until, now_ms);
  return consoles <= 1 && !typing_elsewhere ? SERVER_TURN_FRAMES_ALONE
                                            : SERVER_TURN_FRAMES_SHARED;
}

void server_tx_interleave(const int *group, const unsigned *turn, int n, int *order) {
  // Each frame's key: the rank of its run within its group, then its
  // group's place in the order of first frames; the frames sorted by it
  // are the turns. On the stack and by insertion (n is the queue's few
  // slots): a flush allocates nothing.
  int firsts[SERVER_INTERLEAVE_MAX], runs[SERVER_INTERLEAVE_MAX];
  unsigned last_turn[SERVER_INTERLEAVE_MAX];
  int rank[SERVER_INTERLEAVE_MAX], place[SERVER_INTERLEAVE_MAX];
  int groups = 0;
  if (n > SERVER_INTERLEAVE_MAX) n = SERVER_INTERLEAVE_MAX;
  for (int i = 0; i < n; i++) {
    int g = 0;
    while (g < groups && firsts[g] != group[i]) g++;
    if (g == groups) {
      firsts[groups] = group[i];
      runs[groups] = 0;
      last_turn[groups++] = turn[i];
    } else if (turn[i] != last_turn[g]) {
      runs[g]++;
      last_turn[g] = turn[i];
    }
    rank[i] = runs[g];
    place[i] = g;
  }
  for (int i = 0; i < n; i++) {
    int k = i;
    // Stable: a frame moves only past frames with a larger key.
    while (k > 0 && (rank[order[k - 1]] > rank[i] ||
                     (rank[order[k - 1]] == rank[i] && place[order[k - 1]] > place[i]))) {
      order[k] = order[k - 1];
      k--;
    }
    order[k] = i;
  }
}
