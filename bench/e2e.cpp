// End to end through brantel-server: a console program prints the base64
// of N zero bytes, 100 characters a line, to brantel on a pseudo-terminal;
// the same program on a plain local pseudo-terminal gives the limit of the
// terminal path. The output is known in advance, so every byte is checked.
#include "bench/driver.h"

#include "testkit/text.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

std::string command_for(uint64_t zeros) {
  return "head -c " + std::to_string(zeros) + " /dev/zero | base64 -w 100";
}

uint64_t fnv(uint64_t h, const char *p, size_t n) {
  for (size_t i = 0; i < n; i++) h = (h ^ static_cast<uint8_t>(p[i])) * 1099511628211ull;
  return h;
}
constexpr uint64_t FNV_START = 14695981039346656037ull;

}  // namespace

// What the program prints, as a terminal with ONLCR hands it over: lines of
// 100 'A' (the base64 of zeros) ending in "\r\n", the last one shorter and
// padded with '='.
void e2e_expected(uint64_t zeros, uint64_t *bytes, uint64_t *hash) {
  const uint64_t b64 = 4 * ((zeros + 2) / 3);
  const uint64_t pad = zeros % 3 == 0 ? 0 : 3 - zeros % 3;
  uint64_t h = FNV_START, n = 0;
  std::string line;
  for (uint64_t at = 0; at < b64; at += 100) {
    const uint64_t len = b64 - at < 100 ? b64 - at : 100;
    line.assign(len, 'A');
    if (at + len == b64)
      for (uint64_t k = 0; k < pad; k++) line[len - 1 - k] = '=';
    line += "\r\n";
    h = fnv(h, line.data(), line.size());
    n += line.size();
  }
  *bytes = n;
  *hash = h;
}

// Reads the terminal's master until `want` bytes or quiet_ms of silence.
static void read_all(int fd, uint64_t want, int quiet_ms, E2eResult *r) {
  static char buf[1 << 16];
  r->hash = FNV_START;
  while (r->bytes < want) {
    pollfd p = {fd, POLLIN, 0};
    int k = poll(&p, 1, quiet_ms);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    r->hash = fnv(r->hash, buf, static_cast<size_t>(n));
    r->bytes += static_cast<uint64_t>(n);
    r->last_ns = clock_now_ns();
  }
}

bool run_e2e_local(uint64_t zeros, E2eResult *r, std::string *why) {
  *r = E2eResult();
  uint64_t want = 0, hash = 0;
  e2e_expected(zeros, &want, &hash);
  Program prog = {"local", {"/bin/sh", "-c", command_for(zeros)}, {}, ""};
  Child c;
  const int64_t t0 = clock_now_ns();
  if (!program_spawn(&c, prog, true, why)) return false;
  read_all(c.out_fd, want, 3000, r);
  child_kill(&c);
  r->seconds = static_cast<double>(r->last_ns - t0) / 1e9;
  r->intact = r->bytes == want && r->hash == hash;
  r->ok = true;
  return true;
}

bool run_e2e_brantel(const std::string &brantel, const std::string &server, uint64_t zeros,
                     int stall_ms, E2eResult *r, std::string *why) {
  *r = E2eResult();
  uint64_t want = 0, hash = 0;
  e2e_expected(zeros, &want, &hash);
  const BenchLink &l = BENCH_LINKS[0];
  // The program waits for a key (without echo) so that brantel is attached
  // before the first byte; then it stays, so the server does not restart it.
  Program srv = {"brantel-server",
                 {server, "-v", "-c", "0:stty -echo; read x; " + command_for(zeros) + "; exec sleep 1000",
                  l.peer_if},
                 {},
                 ": started (pid"};
  Program cli = {"brantel", {brantel, l.client_if, "0", mac_text(l.peer_mac)}, {}, "Use CTRL-]"};
  Child s, c;
  bool ok = program_start(&s, srv, false, why) && program_start(&c, cli, true, why);
  if (ok) {
    clock_sleep_ms(200);  // the window-size report attaches brantel; the program reaches `read`
    const int64_t t0 = clock_now_ns();
    ok = child_write(&c, "\r").ok;
    if (stall_ms > 0) clock_sleep_ms(stall_ms);
    if (ok) read_all(c.out_fd, want, 3000, r);
    r->seconds = static_cast<double>(r->last_ns - t0) / 1e9;
    r->intact = r->bytes == want && r->hash == hash;
    r->ok = ok;
    if (!ok) *why = "could not type to brantel";
  }
  r->client_cpu_ns = c.pid > 0 ? proc_usage(c.pid).cpu_ns : 0;
  r->server_cpu_ns = s.pid > 0 ? proc_usage(s.pid).cpu_ns : 0;
  child_kill(&c);
  // The server takes its console's program along; how it ends is not a
  // figure, and a server that does not is killed.
  if (child_signal(&s, SIGTERM) == 0) {
    int code = 0;
    (void)child_wait_exit(&s, 5000, &code);
  }
  return ok;
}
