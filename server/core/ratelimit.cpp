/*
 * Meters events with token buckets counted in thousandths. Taking and waiting both refill the
 * bucket first, so a caller needs no timer of its own. The station limiter puts two levels on top:
 * a table of buckets found by address and key, and a global bucket that must also have room.
 */
#include "server/core/ratelimit.h"

#include <algorithm>
#include <cstring>

void rate_bucket_init(RateBucket *b, const RateRule *rule, long long now_ms) {
  b->milli = rule->burst * 1000;
  b->last_ms = now_ms;
}

void rate_bucket_refill(RateBucket *b, const RateRule *rule, long long now_ms) {
  if (now_ms <= b->last_ms) return;
  const long long cap = rule->burst * 1000;
  // Milliseconds times tokens a second gives thousandths directly: at 2 a second, 250 ms add 500,
  // half a token.
  const long long elapsed = now_ms - b->last_ms;
  b->last_ms = now_ms;
  // A long pause fills the bucket whatever the rate: no overflow.
  if (elapsed >= cap || elapsed * rule->per_second >= cap - b->milli) {
    b->milli = cap;
    return;
  }
  b->milli += elapsed * rule->per_second;
}

bool rate_bucket_take(RateBucket *b, const RateRule *rule, long long now_ms,
                      long long cost) {
  rate_bucket_refill(b, rule, now_ms);
  if (b->milli < cost * 1000) return false;
  b->milli -= cost * 1000;
  return true;
}

void rate_bucket_give(RateBucket *b, const RateRule *rule, long long milli) {
  b->milli = std::min(b->milli + milli, rule->burst * 1000);
}

long long rate_bucket_wait_ms(RateBucket *b, const RateRule *rule, long long now_ms,
                              long long cost) {
  rate_bucket_refill(b, rule, now_ms);
  const long long missing = cost * 1000 - b->milli;
  if (missing <= 0) return 0;
  if (rule->per_second <= 0) return -1;
  // Rounds up, or the caller would wake a little short: 501 thousandths missing at 2 a second take
  // 251 ms, not 250.
  return (missing + rule->per_second - 1) / rule->per_second;
}

void scan_limiter_init(ScanLimiter *l, const RateRule *station_rule,
                       const RateRule *global_rule) {
  l->stations.clear();
  l->station_rule = *station_rule;
  l->global_rule = *global_rule;
  l->started = false;
}

static ScanStation *find_station(ScanLimiter *l, const uint8_t station[6], int key,
                                 long long now_ms) {
  ScanStation *oldest = nullptr;
  for (ScanStation &s : l->stations) {
    if (s.key == key && memcmp(s.mac, station, 6) == 0) return &s;
    if (oldest == nullptr || s.bucket.last_ms < oldest->bucket.last_ms) oldest = &s;
  }
  ScanStation *s = oldest;
  // Growing the vector may move its elements, so s is taken afresh from back() and `oldest` is not
  // used after it.
  if (l->stations.size() < SCAN_STATIONS_MAX) {
    l->stations.push_back(ScanStation{});
    s = &l->stations.back();
  }
  memcpy(s->mac, station, 6);
  s->key = key;
  rate_bucket_init(&s->bucket, &l->station_rule, now_ms);
  return s;
}

bool scan_limiter_allow(ScanLimiter *l, const uint8_t station[6], long long replies,
                        long long now_ms) {
  return station_limiter_allow(l, station, -1, 1, replies, now_ms);
}

bool station_limiter_allow(ScanLimiter *l, const uint8_t station[6], int key,
                           long long station_cost, long long global_cost, long long now_ms) {
  // The init call has no clock, so the global bucket is filled at the first request.
  if (!l->started) {
    rate_bucket_init(&l->global, &l->global_rule, now_ms);
    l->started = true;
  }
  rate_bucket_refill(&l->global, &l->global_rule, now_ms);
  // Looks without taking: a refusal by the station's bucket below then costs the global one
  // nothing.
  if (l->global.milli < global_cost * 1000) return false;
  ScanStation *s = find_station(l, station, key, now_ms);
  if (!rate_bucket_take(&s->bucket, &l->station_rule, now_ms, station_cost)) return false;
  l->global.milli -= global_cost * 1000;
  return true;
}
