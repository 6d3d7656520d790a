// The scan rate limit, the input queue, the session lookup in /proc and
// the log that never blocks.
#include "server/sys/server_log.h"
#include "server/core/input_queue.h"
#include "server/core/log_limits.h"
#include "server/core/ratelimit.h"
#include "server/core/state.h"
#include "plumbing/repeated.h"
#include "server/sys/program_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <string>

namespace {

std::vector<std::string> text_lines_of(const std::string &text) {
  std::vector<std::string> lines;
  size_t at = 0, nl;
  while ((nl = text.find('\n', at)) != std::string::npos) {
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return lines;
}

const uint8_t A[6] = {0x02, 0, 0, 0, 0, 0x0a};
const uint8_t B[6] = {0x02, 0, 0, 0, 0, 0x0b};

TEST(ScanLimiter, BurstThenSteadyRatePerStation) {
  ScanLimiter l;
  scan_limiter_init(&l, &SCAN_STATION_RULE, &SCAN_GLOBAL_RULE);
  const long long t = 5000;
  int sets = 0;
  for (int i = 0; i < 100; i++) sets += scan_limiter_allow(&l, A, 3, t);
  EXPECT_EQ(sets, 4);  // four requests at once, then two a second
  // Another station has a bucket of its own.
  EXPECT_TRUE(scan_limiter_allow(&l, B, 3, t));
  // Half a second later one more set (two a second); 1 ms after, none.
  EXPECT_TRUE(scan_limiter_allow(&l, A, 3, t + 500));
  EXPECT_FALSE(scan_limiter_allow(&l, A, 3, t + 501));
  // After a long pause the bucket is full again, no fuller.
  sets = 0;
  for (int i = 0; i < 100; i++) sets += scan_limiter_allow(&l, A, 3, t + 3600 * 1000);
  EXPECT_EQ(sets, 4);
  // Time that runs backwards adds nothing.
  EXPECT_FALSE(scan_limiter_allow(&l, A, 3, t));
}

// The lines stations can cause: a storm of one kind leaves room for the
// others, and all kinds together stay within 4 KB at once, then 768 bytes
// a second.
TEST(LogLimits, EachKindItsShareAllWithinOneBudgetOfBytes) {
  LogLimits l;
  log_limits_init(&l, 0);
  int sessions = 0;
  for (int i = 0; i < 100; i++) sessions += log_limits_take(&l, LOG_SESSION, 10, 0);
  EXPECT_EQ(sessions, 10);
  EXPECT_TRUE(log_limits_take(&l, LOG_REFUSAL, 10, 0)) << "another kind still has its own";
  // Long lines of every kind: the bytes run out before the kinds' lines.
  log_limits_init(&l, 0);
  size_t bytes = 0;
  for (int kind = 0; kind < LOG_KINDS; kind++)
    for (int i = 0; i < 100; i++)
      if (log_limits_take(&l, static_cast<LogKind>(kind), 200, 0)) bytes += 200;
  EXPECT_EQ(bytes, 4000u);
  bytes = 0;
  for (int kind = 0; kind < LOG_KINDS; kind++)
    for (int i = 0; i < 100; i++)
      if (log_limits_take(&l, static_cast<LogKind>(kind), 200, 10000)) bytes += 200;
  EXPECT_EQ(bytes, 4000u) << "ten seconds later the budget is full again, no fuller";
  EXPECT_FALSE(log_limits_take(&l, LOG_PROGRAM, 200, 10000));
  EXPECT_TRUE(log_limits_take(&l, LOG_PROGRAM, 200, 10400)) << "768 bytes a second";
}

// Program starts: a few at once, then two a second; the wait says when the
// next one may go.
TEST(RestartLimit, BurstThenTwoASecondWithTheWaitToTheNext) {
  RateBucket b;
  rate_bucket_init(&b, &RESTART_RULE, 0);
  const long long t = 10000;
  int starts = 0;
  for (int i = 0; i < 10; i++) {
    if (rate_bucket_wait_ms(&b, &RESTART_RULE, t, 1) != 0) break;
    starts += rate_bucket_take(&b, &RESTART_RULE, t, 1);
  }
  EXPECT_EQ(starts, RESTART_RULE.burst);
  EXPECT_EQ(rate_bucket_wait_ms(&b, &RESTART_RULE, t, 1), 500);
  EXPECT_EQ(rate_bucket_wait_ms(&b, &RESTART_RULE, t + 499, 1), 1);
  EXPECT_EQ(rate_bucket_wait_ms(&b, &RESTART_RULE, t + 500, 1), 0);
  EXPECT_TRUE(rate_bucket_take(&b, &RESTART_RULE, t + 500, 1));
  EXPECT_EQ(rate_bucket_wait_ms(&b, &RESTART_RULE, t + 500, 1), 500);
}

// A failure told once: repeats are counted, another failure ends the run
// with its count, and so does success.
TEST(Repeated, FirstToldRepeatsCountedChangeAndSuccessEndTheRun) {
  Repeated r{"", 0}, ended{"x", 9};
  EXPECT_TRUE(repeated_note(&r, "cannot start: Too many open files", &ended));
  EXPECT_EQ(ended.count, 0u);
  for (int i = 0; i < 56; i++) EXPECT_FALSE(repeated_note(&r, "cannot start: Too many open files", &ended));
  EXPECT_TRUE(repeated_note(&r, "cannot start: Cannot allocate memory", &ended));
  EXPECT_EQ(ended.text, "cannot start: Too many open files");
  EXPECT_EQ(ended.count, 57u);
  ended = repeated_end(&r);
  EXPECT_EQ(ended.text, "cannot start: Cannot allocate memory");
  EXPECT_EQ(ended.count, 1u);
  EXPECT_EQ(repeated_end(&r).count, 0u);
  EXPECT_TRUE(repeated_note(&r, "cannot start: Cannot allocate memory", &ended));
  EXPECT_EQ(ended.count, 0u);
}

TEST(ScanLimiter, GlobalCapAcrossForgedStationsInWholeSets) {
  ScanLimiter l;
  scan_limiter_init(&l, &SCAN_STATION_RULE, &SCAN_GLOBAL_RULE);
  long long replies = 0;
  for (int i = 0; i < 1000; i++) {
    const uint8_t forged[6] = {0x02, 0x66, 0, 0, static_cast<uint8_t>(i >> 8),
                               static_cast<uint8_t>(i)};
    if (scan_limiter_allow(&l, forged, 256, 0)) replies += 256;
  }
  EXPECT_EQ(replies, 1024);  // at most 1024 replies at once in all
  // A set bigger than what is left is not cut short, it waits: 512 a second
  // makes room for two sets of 256 one second later.
  EXPECT_TRUE(scan_limiter_allow(&l, A, 256, 1000));
  EXPECT_TRUE(scan_limiter_allow(&l, B, 256, 1000));
  EXPECT_FALSE(scan_limiter_allow(&l, A, 1, 1000));
  // The table of stations stays bounded.
  EXPECT_LE(l.stations.size(), SCAN_STATIONS_MAX);
}

std::string drain(ServerQueue *q) {
  std::string out;
  const uint8_t *at;
  size_t n;
  while ((n = server_queue_front(q, &at)) > 0) {
    out.append(reinterpret_cast<const char *>(at), n);
    server_queue_drop(q, n);
  }
  return out;
}

size_t push(ServerQueue *q, const std::string &s) {
  return server_queue_push(q, reinterpret_cast<const uint8_t *>(s.data()), s.size());
}

TEST(ServerQueue, GrowsByChunksUpToItsLimitAndGivesMemoryBack) {
  ServerQueue q;
  server_queue_init(&q, 20, 4);
  EXPECT_EQ(server_queue_allocated(&q), 0u);
  EXPECT_EQ(push(&q, "abcdefghij"), 10u);
  EXPECT_EQ(server_queue_allocated(&q), 12u);  // three chunks of 4
  server_queue_drop(&q, 5);
  EXPECT_EQ(server_queue_allocated(&q), 8u);  // the first chunk is given back
  EXPECT_EQ(push(&q, "klmnopqrstuvwxyz"), 15u);  // up to the limit of 20 bytes
  EXPECT_EQ(q.dropped, 1u);
  EXPECT_EQ(drain(&q), "fghijklmnopqrstuvwxy");
  EXPECT_EQ(server_queue_allocated(&q), 0u);
  EXPECT_EQ(q.dropped, 1u);  // kept until the caller has told it
}

// The queue a console gets, as the server sets it up.
TEST(ServerQueue, HoldsFourMebibytesPerConsole) {
  ServerConfig cfg;
  cfg.consoles = {{0, "sh", false}};
  ServerState state;
  server_state_init(&state, &cfg);
  ServerQueue &q = state.consoles[0].input;
  std::string chunk(1496, 'p');
  size_t taken = 0;
  for (int i = 0; i < 3000; i++) taken += push(&q, chunk);
  EXPECT_EQ(taken, 4u << 20);
  EXPECT_EQ(q.dropped, 3000u * 1496 - (4u << 20));
  EXPECT_EQ(server_queue_allocated(&q), 4u << 20);
  server_queue_clear(&q);
  EXPECT_EQ(server_queue_allocated(&q), 0u);
}

TEST(SessionStat, ReadsStateAndSessionAfterTheLastParenthesis) {
  struct Case {
    const char *line;
    int result;
    char state;
    long session;
  };
  const Case cases[] = {
      {"4242 (sh) S 1 4242 4242 34816 4242 4194560 ...", 0, 'S', 4242},
      {"17 (a) b) c) R 16 17 9 0", 0, 'R', 9},
      {"17 (odd ) S 1 2 3) Z 16 17 12 0", 0, 'Z', 12},
      {"1 (init) S 0 1 1 0 -1", 0, 'S', 1},
      {"5 (x) S 1 -1 -7", 0, 'S', -7},
      {"17 (sh) S 16 17", -1, 0, 0},
      {"17 (sh) S", -1, 0, 0},
      {"17 sh S 1 2 3", -1, 0, 0},
      {"17 (sh)", -1, 0, 0},
      {"", -1, 0, 0},
      {"17 (sh) S 1 2 x", -1, 0, 0},
  };
  for (const Case &c : cases) {
    char state = 0;
    long session = 0;
    EXPECT_EQ(server_stat_parse(c.line, strlen(c.line), &state, &session), c.result) << c.line;
    if (c.result == 0) {
      EXPECT_EQ(state, c.state) << c.line;
      EXPECT_EQ(session, c.session) << c.line;
    }
  }
}

// A session of two process groups, made here so the test does not depend on
// the session it was started in (under a PID namespace that one may be out
// of sight, and getsid() gives 0).
TEST(SessionStat, FindsOnlyLiveMembersOfTheSession) {
  char self[32] = {0};
  if (readlink("/proc/self", self, sizeof self - 1) <= 0 || atol(self) != getpid())
    GTEST_SKIP() << "/proc belongs to another PID namespace";
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // the grandchild comes back to us
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t leader = fork();
  ASSERT_GE(leader, 0);
  if (leader == 0) {
    setsid();
    pid_t member = fork();
    if (member == 0) setpgid(0, 0);  // another group, the same session
    if (member != 0) (void)!write(ready[1], "x", 1);
    else (void)!write(ready[1], "y", 1);
    for (;;) pause();
  }
  char got[2];
  ASSERT_EQ(read(ready[0], got, 1), 1);
  ASSERT_EQ(read(ready[0], got + 1, 1), 1);
  close(ready[0]);
  close(ready[1]);

  auto signal_one = [](pid_t sid, int sig) {
    return server_sessions_signal(&sid, 1, &sig, 1, nullptr);
  };
  EXPECT_EQ(signal_one(leader, 0), 2);
  EXPECT_EQ(signal_one(0, 0), 0);
  EXPECT_EQ(signal_one(1, 0), 0);  // never init's
  EXPECT_EQ(signal_one(leader, SIGKILL), 2);
  int reaped = 0;
  for (int status; reaped < 2 && waitpid(-1, &status, 0) > 0;) reaped++;
  EXPECT_EQ(reaped, 2);
  EXPECT_EQ(signal_one(leader, 0), 0);  // gone
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A pipe nobody reads: lines that do not fit are dropped, counted, and the
// count is the first thing written once there is room again.
TEST(ServerLog, FullPipeDropsAndCountsThenTells) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_GE(fcntl(fds[0], F_SETPIPE_SZ, 4096), 0);
  server_log_open(fds[1]);
  // The shared description stays blocking: only the log's own is not.
  EXPECT_EQ(fcntl(fds[1], F_GETFL) & O_NONBLOCK, 0);
  std::string filler(100, 'x');
  for (int i = 0; i < 100; i++) server_log_always("line %d %s", i, filler.c_str());
  EXPECT_GT(server_log_dropped_total(), 50u);
  auto read_all = [&] {
    std::string got(65536, '\0');
    ssize_t n = read(fds[0], &got[0], got.size());
    got.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return got;
  };
  std::string got = read_all();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), '\n');  // whole lines only
  EXPECT_EQ(got.rfind("brantel-server: line 0 ", 0), 0u);
  server_log_always("after");
  got += read_all();
  EXPECT_EQ(got.substr(got.size() - 22), "brantel-server: after\n");
  // Every line is either written or counted in a note.
  unsigned long noted = 0;
  int written = 0;
  for (const std::string &line : text_lines_of(got)) {
    unsigned long n = 0;
    if (sscanf(line.c_str(), "brantel-server: %lu log line", &n) == 1 &&
        line.find("dropped: standard error was full") != std::string::npos)
      noted += n;
    else if (line.rfind("brantel-server: line ", 0) == 0)
      written++;
  }
  EXPECT_EQ(noted, server_log_dropped_total());
  EXPECT_EQ(written + static_cast<int>(noted), 100);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
