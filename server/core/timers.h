// Deadlines of the server's consoles and of the server itself, kept in a
// min-heap (std::push_heap over a vector) so that the loop learns the next
// one without looking at every console. Each timer has a small integer id
// and at most one deadline at a time; re-arming or cancelling leaves the old
// heap entry in place and marks it stale through a generation count, and
// stale entries are skipped (and dropped) when they reach the top. Pure: the
// caller passes the time.
#pragma once

#include "plumbing/deadline.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct ServerTimerEntry {
  Deadline at_ms;
  uint32_t id;
  uint32_t gen;  // the id's generation when this entry was pushed
};

struct ServerTimers {
  std::vector<ServerTimerEntry> heap;
  std::vector<uint32_t> gen;  // per id: current generation
  std::vector<Deadline> at;   // per id: its deadline, DEADLINE_NONE when not armed
};

// Timers for ids 0..count-1, none armed.
void server_timers_init(ServerTimers *t, size_t count);

// Sets id's deadline to at_ms (monotonic milliseconds), replacing any
// earlier one; DEADLINE_NONE (or any negative at_ms) cancels it. The same
// deadline again costs nothing.
void server_timers_arm(ServerTimers *t, uint32_t id, Deadline at_ms);

// The id's deadline, DEADLINE_NONE when not armed.
Deadline server_timers_at(const ServerTimers *t, uint32_t id);

// The earliest deadline armed, DEADLINE_NONE when none.
Deadline server_timers_next(ServerTimers *t);

// Takes one timer whose deadline is at or before now_ms: returns true with
// its id (now disarmed), false when none is due.
bool server_timers_pop_due(ServerTimers *t, int64_t now_ms, uint32_t *id);

// How long a wait for the next deadline may last from now_ms: -1 for
// without end, 0 when one is due, never more than INT_MAX.
int server_timers_wait_ms(ServerTimers *t, int64_t now_ms);
