// The hand-over of a serial console from one owner to the next. Unlike a
// program's terminal, the device stays open when its owner goes: what the
// board prints afterwards (output still in flight, its answer to the
// logout) belongs to the last session and is for nobody. It is discarded
// until the line has been quiet for the settle time, or, with ready=, up to
// the ready string (the board's fresh prompt): the next owner is shown
// the board's output from the ready string's first byte, and nothing that
// came before it, on its line or on an earlier one (what stands before it
// on its line may be the last session's, such as a line it left
// unfinished). Pure: the caller reads the device and keeps the time.
//
// A board that never prints the ready string is not waited for without end:
// after HANDOVER_READY_WAIT_MS the settle rule ends the hand-over as well.
// A line that never goes quiet ends it at HANDOVER_MAX_MS: what a board still
// prints half a minute after the logout is no tail of a session that ended
// but a session that did not (and its next owner could type into it anyway).
#pragma once

#include "plumbing/deadline.h"

#include <cstddef>
#include <cstdint>
#include <string>

constexpr long long HANDOVER_DEFAULT_SETTLE_MS = 500;
constexpr long long HANDOVER_SETTLE_MAX_MS = 60000;
constexpr long long HANDOVER_READY_WAIT_MS = 10000;
constexpr long long HANDOVER_MAX_MS = 30000;
// The longest ready string. What a hand-over keeps meanwhile, and the most
// a cut puts before what came (HandoverCut::prefix), is the start of a
// ready string that a read may have ended in: HANDOVER_PREFIX_MAX bytes.
constexpr size_t HANDOVER_READY_MAX = 64;
constexpr size_t HANDOVER_PREFIX_MAX = HANDOVER_READY_MAX - 1;

enum HandoverEnd {
  HANDOVER_GOING,  // still discarding
  HANDOVER_QUIET,  // the line was quiet for the settle time
  HANDOVER_READY,  // the ready string came
  HANDOVER_LIMIT,  // HANDOVER_MAX_MS passed with the line still talking
};

struct Handover {
  int active;
  long long started_ms;
  long long last_ms;   // the last byte discarded (started_ms before any)
  std::string tail;    // with ready=: the last bytes discarded, where a ready string may begin
  unsigned long long discarded;  // bytes discarded since it started
};

// What the line says as the hand-over decides: `discard` bytes at the front
// of what came are dropped; `prefix` (the start of the ready string, come
// in earlier reads) goes before the rest.
struct HandoverCut {
  size_t discard;
  std::string prefix;
  HandoverEnd end;  // how it ended with these bytes, HANDOVER_GOING if it did not
};

void handover_begin(Handover *h, long long now_ms);

// When the hand-over ends if the line says nothing more; DEADLINE_NONE when
// none is going.
Deadline handover_deadline(const Handover *h, long long settle_ms, const std::string &ready);

// Ends the hand-over if its time has come. Returns how it ended,
// HANDOVER_GOING when it goes on (or none was going).
HandoverEnd handover_expire(Handover *h, long long settle_ms, const std::string &ready,
                            long long now_ms);

// n bytes came from the line at now_ms. A hand-over whose time had come
// before they did keeps them all.
void handover_feed(Handover *h, long long settle_ms, const std::string &ready,
                   const uint8_t *in, size_t n, long long now_ms, HandoverCut *cut);

// "quiet", "ready", "limit": for the log.
const char *handover_end_name(HandoverEnd end);
