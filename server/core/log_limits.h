// The limits of the log lines that stations can cause (with -v: attaches
// and hang-ups, refused frames, notices, input discarded, BREAKs,
// hand-overs, the programs' starts and exits). Each kind of line has a
// few at once, then a few a second, so that a storm of one kind leaves
// room for the others; and all of them together draw on one budget of
// bytes, so that no storm of frames, of any kinds at once, grows the log
// by more than LOG_BYTES_RULE allows (under 1 KB a second). Pure: the
// caller passes the monotonic time and writes the lines.
#pragma once

#include "server/core/ratelimit.h"

#include <cstddef>
#include <string>

enum LogKind {
  LOG_SESSION,   // attaches, detaches, takeovers and hang-ups
  LOG_REFUSAL,   // frames refused
  LOG_NOTICE,    // notices sent or held back
  LOG_INPUT,     // input discarded
  LOG_BREAK,     // BREAKs sent or dropped
  LOG_HANDOVER,  // a serial console handed over
  LOG_PROGRAM,   // a console's program started, ended, its processes killed
  LOG_KINDS
};

// Bytes of log lines, their line ends included: 4 KB at once, then 768 a second.
constexpr RateRule LOG_BYTES_RULE = {4096, 768};

// Lines of each kind: attaches and hang-ups come in pairs and programs start and
// end (RESTART_RULE paces their starts), so those have a few more.
const RateRule *log_kind_rule(LogKind kind);

struct LogLimits {
  RateBucket kind[LOG_KINDS];
  unsigned long unlogged[LOG_KINDS];  // lines of each kind left out since its last line
  RateBucket bytes;
};

// Full buckets as of now_ms, nothing left out.
void log_limits_init(LogLimits *l, long long now_ms);

// Whether a line of `kind`, `bytes` long, may be written now: a line is
// taken from the kind's bucket and its bytes from the budget, both or
// neither. Counts nothing: the caller counts what it leaves out.
bool log_limits_take(LogLimits *l, LogKind kind, size_t bytes, long long now_ms);

// What a line of `kind` adds when `n` lines of its kind were left out
// since the last one: " (and 2997 more lines about attaches and hang-ups
// not logged)"; empty when n is 0.
std::string log_limits_untold(LogKind kind, unsigned long n);
