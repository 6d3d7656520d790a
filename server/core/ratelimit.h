// Token buckets: scan replies and notices per station and in all, program
// starts; the log's limits are built on them (server/core/log_limits.h). Pure: the caller passes the monotonic time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A bucket holds up to `burst` tokens and gains `per_second` a second.
// Tokens are kept in thousandths so that refills of a few milliseconds count.
struct RateBucket {
  long long milli;    // tokens x 1000
  long long last_ms;  // time of the last refill
};

struct RateRule {
  long long burst;
  long long per_second;
};

// A full bucket as of now_ms.
void rate_bucket_init(RateBucket *b, const RateRule *rule, long long now_ms);

// Refills the bucket for the time since its last refill; time that runs
// backwards adds nothing.
void rate_bucket_refill(RateBucket *b, const RateRule *rule, long long now_ms);

// Refills, then takes `cost` tokens when that many are there. Returns
// whether they were taken.
bool rate_bucket_take(RateBucket *b, const RateRule *rule, long long now_ms,
                      long long cost);

// Adds milli thousandths of a token, at most up to the burst.
void rate_bucket_give(RateBucket *b, const RateRule *rule, long long milli);

// Milliseconds from now_ms until the bucket (refilled as of now_ms) holds
// `cost` tokens; 0 when it does now. Takes nothing.
long long rate_bucket_wait_ms(RateBucket *b, const RateRule *rule, long long now_ms,
                              long long cost);

// Starts of a console's program: a few at once, then two a second, so that
// hang-ups or exits in a quick row cannot make the server do little else
// than start programs. A start beyond that is delayed, not dropped.
constexpr RateRule RESTART_RULE = {3, 2};

// Scan replies: per station at most SCAN_STATION_RULE reply sets, and in all
// at most SCAN_GLOBAL_RULE reply frames, so that one request from a forged
// source cannot be turned into an unbounded stream. Sets are sent whole or
// not at all; the global burst holds at least a set of 256 consoles.
constexpr RateRule SCAN_STATION_RULE = {4, 2};
constexpr RateRule SCAN_GLOBAL_RULE = {1024, 512};
// Stations remembered; when full, the one heard from least recently is
// forgotten (it then starts again with a full bucket, still under the
// global cap).
constexpr size_t SCAN_STATIONS_MAX = 256;

// Choices to watch, join or take over a console (server/core/share_rules.h):
// per station and console a few, then one a second; in all 20 at once, then
// 10 a second. Each arrival and departure is told to everyone at the
// console, so this bounds what a storm of forged stations can put on the
// owner's screen.
constexpr RateRule SHARE_CHOICE_STATION_RULE = {3, 1};
constexpr RateRule SHARE_CHOICE_GLOBAL_RULE = {20, 10};

// Frames for the watchers and joiners of every console together
// (server/runtime/share_send.h): a burst of 256, then 2000 a second, and
// one more for every SHARE_OWNER_FRAMES_PER_GUEST_FRAME frames the owners
// are sent; so that however many watch, the owners' own frames stay most
// of what the server sends.
constexpr RateRule SHARE_GUEST_RULE = {256, 2000};
constexpr long long SHARE_OWNER_FRAMES_PER_GUEST_FRAME = 8;

// One station's bucket for one kind of thing: `key` is -1 for scan reply
// sets, or what the caller counts apart (a console and a kind of notice).
struct ScanStation {
  uint8_t mac[6];
  int key;
  RateBucket bucket;
};

struct ScanLimiter {
  std::vector<ScanStation> stations;
  RateBucket global;
  RateRule station_rule;
  RateRule global_rule;
  bool started;
};

void scan_limiter_init(ScanLimiter *l, const RateRule *station_rule,
                       const RateRule *global_rule);

// Whether `station` may now be sent a set of `replies` scan replies; if so
// the tokens are taken from its bucket and the global one.
bool scan_limiter_allow(ScanLimiter *l, const uint8_t station[6], long long replies,
                        long long now_ms);

// The same for anything else counted per station: whether `station` may
// now have one more of what `key` counts, taking station_cost tokens from
// its bucket for that key and global_cost from the global one, both or
// neither. The global bucket is asked first: while it is empty, a storm of
// new stations makes no bucket, so it cannot push out a station's bucket
// that still counts (the table outlives what the global rate lets through).
bool station_limiter_allow(ScanLimiter *l, const uint8_t station[6], int key,
                           long long station_cost, long long global_cost, long long now_ms);
