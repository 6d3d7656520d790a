// The spread of the consoles over the workers: how many, who serves what,
// and the filter each worker's socket runs, tried here on every console
// byte and frame type by a small interpreter of the instructions it uses.
#include "server/core/status_report.h"
#include "server/core/workers.h"
#include "server/core/state.h"
#include "wire/frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// What the kernel would return for this frame body: 0 drops it.
uint32_t run_filter(const std::vector<sock_filter> &p, const std::vector<uint8_t> &body) {
  uint32_t a = 0;
  for (size_t pc = 0; pc < p.size(); pc++) {
    const sock_filter &i = p[pc];
    switch (i.code) {
      case BPF_LD | BPF_W | BPF_LEN:
        a = static_cast<uint32_t>(body.size());
        break;
      case BPF_LD | BPF_B | BPF_ABS:
        if (i.k >= body.size()) return 0;  // the kernel drops a frame read past its end
        a = body[i.k];
        break;
      case BPF_JMP | BPF_JGE | BPF_K:
        pc += a >= i.k ? i.jt : i.jf;
        break;
      case BPF_JMP | BPF_JEQ | BPF_K:
        pc += a == i.k ? i.jt : i.jf;
        break;
      case BPF_RET | BPF_K:
        return i.k;
      default:
        ADD_FAILURE() << "instruction " << i.code << " not expected";
        return 0;
    }
  }
  ADD_FAILURE() << "the program ran off its end";
  return 0;
}

ServerConfig offering(const std::vector<int> &numbers, int directory = -1) {
  ServerConfig cfg{};
  for (int n : numbers) {
    ServerConsoleOption o;
    o.number = n;
    o.command = "true";
    cfg.consoles.push_back(o);
  }
  cfg.directory = directory;
  return cfg;
}

TEST(Workers, CountFollowsTheSettingTheProcessorsTheConsolesAndTheFiles) {
  struct Case {
    int setting, processors;
    size_t consoles;
    long files;
    int want;
  } cases[] = {
      {0, 8, 16, 1024, 8},  {0, 8, 3, 1024, 3},   {0, 32, 256, 1024, 32},
      {1, 8, 16, 1024, 1},  {4, 2, 16, 1024, 4},  {6, 8, 2, 1024, 2},
      {0, 15, 48, 40, 2},   {0, 15, 48, 8, 1},    {0, 0, 16, 1024, 1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(workers_count(c.setting, c.processors, c.consoles, c.files), c.want)
        << c.setting << " " << c.processors << " " << c.consoles << " " << c.files;
}

TEST(Workers, SharesCoverEveryConsoleOnce) {
  const ServerConfig all = offering({5, 0, 16, 3, 255, 17});
  for (int n : {1, 2, 3, 4}) {
    std::vector<int> seen(256, 0);
    for (int k = 0; k < n; k++) {
      ServerConfig part;
      workers_share(&all, n, k, &part);
      for (const ServerConsoleOption &o : part.consoles) {
        EXPECT_EQ(workers_owner(o.number, n), k);
        seen[static_cast<size_t>(o.number)]++;
      }
      // Worker k names the others' consoles, in the file's order.
      std::vector<int> want;
      for (const ServerConsoleOption &o : all.consoles)
        if (workers_owner(o.number, n) != k) want.push_back(o.number);
      EXPECT_EQ(workers_elsewhere(&all, n, k), want);
    }
    for (const ServerConsoleOption &o : all.consoles)
      EXPECT_EQ(seen[static_cast<size_t>(o.number)], 1) << n << " workers, console " << o.number;
  }
}

// Every frame reaches exactly one worker: the one serving its console, or
// worker 0 for scan requests, the directory, consoles not offered and
// frames too short to name one.
TEST(Workers, EveryFrameReachesOneWorkerTheRightOne) {
  std::vector<int> numbers;
  for (int n = 0; n < 256; n += 3) numbers.push_back(n);  // 0, 3, ..., 255
  const ServerConfig all = offering(numbers, 7);
  for (int n : {1, 2, 4, 5}) {
    std::vector<std::vector<sock_filter>> filters;
    for (int k = 0; k < n; k++) filters.push_back(workers_filter(&all, n, k));
    EXPECT_EQ(filters[0].empty(), n == 1);
    std::vector<std::vector<uint8_t>> bodies = {{}, {4}};
    for (int type : {0, 1, 2, 4, 6, 9})
      for (int console = 0; console < 256; console++)
        bodies.push_back({static_cast<uint8_t>(type), static_cast<uint8_t>(console), 0, 4});
    for (const std::vector<uint8_t> &body : bodies) {
      int want = 0;
      if (body.size() >= 2 && body[0] != 0 && body[1] % 3 == 0) want = workers_owner(body[1], n);
      int takers = 0, taker = -1;
      for (int k = 0; k < n; k++)
        if (filters[static_cast<size_t>(k)].empty() ||
            run_filter(filters[static_cast<size_t>(k)], body) > FRAME_MAX) {
          takers++;
          taker = k;
        }
      ASSERT_EQ(takers, 1) << n << " workers, body of " << body.size();
      EXPECT_EQ(taker, want) << n << " workers, type " << (body.empty() ? -1 : body[0])
                             << " console " << (body.size() < 2 ? -1 : body[1]);
    }
  }
}

TEST(Workers, ReportsReadEveryWorkersConsolesByNumber) {
  ServerState a, b;
  const ServerConfig cfg_a = offering({2, 0}), cfg_b = offering({3, 1});
  server_state_init(&a, &cfg_a);
  server_state_init(&b, &cfg_b);
  std::vector<int> order;
  for (const ServerConsole *c : report_consoles({&a, &b})) order.push_back(c->number);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  const ReportLink link = {"eth1", true, 0};
  EXPECT_EQ(report_status_text(report_consoles({&a, &b}), &link, 200), "eth1: 4 consoles, 0 attached");
}

}  // namespace
