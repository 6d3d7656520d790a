#include "server/core/workers.h"

#include "wire/frame.h"

#include <algorithm>

int workers_count(int setting, int processors, size_t consoles, long files) {
  long n = setting > 0 ? setting : std::min<long>(processors, files / 4 / WORKERS_FILES);
  n = std::min<long>(n, static_cast<long>(consoles));
  return n < 1 ? 1 : static_cast<int>(n);
}

int workers_owner(int number, int workers) { return workers <= 1 ? 0 : number % workers; }

void workers_share(const ServerConfig *all, int workers, int index, ServerConfig *out) {
  *out = *all;
  out->consoles.clear();
  for (const ServerConsoleOption &o : all->consoles)
    if (workers_owner(o.number, workers) == index) out->consoles.push_back(o);
}

std::vector<int> workers_elsewhere(const ServerConfig *all, int workers, int index) {
  std::vector<int> numbers;
  for (const ServerConsoleOption &o : all->consoles)
    if (workers_owner(o.number, workers) != index) numbers.push_back(o.number);
  return numbers;
}

std::vector<sock_filter> workers_filter(const ServerConfig *all, int workers, int index) {
  std::vector<sock_filter> p;
  if (workers <= 1) return p;
  const uint32_t take = FRAME_MAX + 64, drop = 0;
  const uint32_t mine = index == 0 ? take : drop;  // what worker 0 alone takes
  auto op = [&p](uint16_t code, uint32_t k) { p.push_back(BPF_STMT(code, k)); };
  // The body starts with the type and the console's number.
  op(BPF_LD | BPF_W | BPF_LEN, 0);
  p.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 2, 1, 0));
  op(BPF_RET | BPF_K, mine);
  op(BPF_LD | BPF_B | BPF_ABS, 0);
  p.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, FRAME_SCAN_REQUEST, 0, 1));
  op(BPF_RET | BPF_K, mine);
  op(BPF_LD | BPF_B | BPF_ABS, 1);
  // Worker 0 drops the other workers' consoles and takes the rest; worker
  // k takes its own and drops the rest. Each test jumps over one
  // instruction at most, whatever the number of consoles.
  for (const ServerConsoleOption &o : all->consoles) {
    const int owner = workers_owner(o.number, workers);
    if (index == 0 ? owner == 0 : owner != index) continue;
    p.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(o.number), 0, 1));
    op(BPF_RET | BPF_K, index == 0 ? drop : take);
  }
  op(BPF_RET | BPF_K, mine);
  return p;
}
