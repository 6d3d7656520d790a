#include "server/turns.h"

#include <algorithm>
#include <utility>

void server_turns_init(ServerTurns *t, size_t count) {
  t->waiting.clear();
  t->waiting.reserve(count);
  t->joined.assign(count, 0);
}

void server_turns_join(ServerTurns *t, size_t console) {
  if (console >= t->joined.size() || t->joined[console]) return;
  t->joined[console] = 1;
  t->waiting.push_back(console);
}

void server_turns_take_round(ServerTurns *t, std::vector<size_t> *round) {
  round->swap(t->waiting);
  t->waiting.clear();
  for (size_t i : *round) t->joined[i] = 0;
}

int server_turn_frames(size_t consoles) {
  return consoles <= 1 ? SERVER_TURN_FRAMES_ALONE : SERVER_TURN_FRAMES_SHARED;
}

void server_tx_interleave(const int *group, int n, int *order) {
  // Each frame's key: its rank within its group, then its group's place in
  // the order of first frames. Sorting by it (stably) gives the turns.
  std::vector<int> firsts;  // groups in the order of their first frame
  std::vector<int> count;   // frames of each of them seen so far
  std::vector<std::pair<int, int>> key(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) {
    size_t g = 0;
    while (g < firsts.size() && firsts[g] != group[i]) g++;
    if (g == firsts.size()) {
      firsts.push_back(group[i]);
      count.push_back(0);
    }
    key[static_cast<size_t>(i)] = {count[g]++, static_cast<int>(g)};
  }
  for (int i = 0; i < n; i++) order[i] = i;
  std::stable_sort(order, order + n, [&key](int a, int b) {
    return key[static_cast<size_t>(a)] < key[static_cast<size_t>(b)];
  });
}
