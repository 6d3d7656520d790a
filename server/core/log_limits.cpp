#include "server/core/log_limits.h"

namespace {

constexpr RateRule SESSION_LINES = {10, 3};
constexpr RateRule PROGRAM_LINES = {10, 2};
constexpr RateRule OTHER_LINES = {5, 1};

}  // namespace

const RateRule *log_kind_rule(LogKind kind) {
  switch (kind) {
    case LOG_SESSION:
      return &SESSION_LINES;
    case LOG_PROGRAM:
      return &PROGRAM_LINES;
    default:
      return &OTHER_LINES;
  }
}

void log_limits_init(LogLimits *l, long long now_ms) {
  for (int k = 0; k < LOG_KINDS; k++) {
    rate_bucket_init(&l->kind[k], log_kind_rule(static_cast<LogKind>(k)), now_ms);
    l->unlogged[k] = 0;
  }
  rate_bucket_init(&l->bytes, &LOG_BYTES_RULE, now_ms);
}

bool log_limits_take(LogLimits *l, LogKind kind, size_t bytes, long long now_ms) {
  const RateRule *rule = log_kind_rule(kind);
  const long long cost = static_cast<long long>(bytes);
  if (rate_bucket_wait_ms(&l->kind[kind], rule, now_ms, 1) != 0 ||
      rate_bucket_wait_ms(&l->bytes, &LOG_BYTES_RULE, now_ms, cost) != 0)
    return false;
  (void)rate_bucket_take(&l->kind[kind], rule, now_ms, 1);
  (void)rate_bucket_take(&l->bytes, &LOG_BYTES_RULE, now_ms, cost);
  return true;
}

std::string log_limits_untold(LogKind kind, unsigned long n) {
  if (n == 0) return "";
  const char *about = "";
  switch (kind) {
    case LOG_SESSION:
      about = " lines about attaches and hang-ups";
      break;
    case LOG_REFUSAL:
      break;  // " (and 12 more not logged)": more refused frames
    case LOG_NOTICE:
      about = " lines about notices";
      break;
    case LOG_INPUT:
      about = " lines about discarded input";
      break;
    case LOG_BREAK:
      about = " lines about BREAKs";
      break;
    case LOG_HANDOVER:
      about = " lines about hand-overs";
      break;
    case LOG_PROGRAM:
      about = " lines about the program";
      break;
    case LOG_KINDS:
      break;
  }
  return " (and " + std::to_string(n) + " more" + about + " not logged)";
}
