// End to end through brantel-server: a console program (`cat` of a file
// that holds the base64 of N zero bytes, 100 characters a line) writes to
// brantel on a pseudo-terminal; the same `cat` on a plain local
// pseudo-terminal gives the limit of the terminal path, and socat relaying
// a pseudo-terminal over TCP is what a user would pick instead of the
// server. Every server runs in the far namespace, every client here: all
// cross the same veth pair. The output is known in advance, so every byte is checked.
#include "bench/driver.h"

#include "testkit/text.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The console program of the stream runs: written by the driver once per
// size, so that the writer is `cat`, not a generator that could itself be
// the bottleneck.
std::string stream_file(uint64_t zeros) {
  return "/tmp/brantel-bench-stream." + std::to_string(getpid()) + "." + std::to_string(zeros);
}

std::string command_for(uint64_t zeros) { return "cat " + stream_file(zeros); }

uint64_t fnv(uint64_t h, const char *p, size_t n) { return e2e_fnv(h, p, n); }
constexpr uint64_t FNV_START = E2E_FNV_START;

}  // namespace

std::string e2e_stream_command(uint64_t zeros) { return command_for(zeros); }

uint64_t e2e_fnv(uint64_t h, const char *p, size_t n) {
  for (size_t i = 0; i < n; i++) h = (h ^ static_cast<uint8_t>(p[i])) * 1099511628211ull;
  return h;
}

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

static std::vector<std::string> written;  // stream files, removed at the end

bool e2e_write_stream(uint64_t zeros, std::string *why) {
  const std::string path = stream_file(zeros);
  written.push_back(path);
  FILE *f = fopen(path.c_str(), "we");
  if (f == nullptr) {
    *why = path + ": " + strerror(errno);
    return false;
  }
  const uint64_t b64 = 4 * ((zeros + 2) / 3);
  const uint64_t pad = zeros % 3 == 0 ? 0 : 3 - zeros % 3;
  std::string line;
  bool ok = true;
  for (uint64_t at = 0; at < b64 && ok; at += 100) {
    const uint64_t len = b64 - at < 100 ? b64 - at : 100;
    line.assign(len, 'A');
    if (at + len == b64)
      for (uint64_t k = 0; k < pad; k++) line[len - 1 - k] = '=';
    line += '\n';
    ok = fwrite(line.data(), 1, line.size(), f) == line.size();
  }
  if (fclose(f) != 0) ok = false;
  if (!ok) *why = path + ": cannot write it";
  return ok;
}

void e2e_remove_streams(void) {
  for (const std::string &path : written) unlink(path.c_str());
  written.clear();
}

// The client's peak resident size over the stream, and its resident size
// E2E_SETTLE_MS after the last byte.
static void client_memory(pid_t pid, E2eResult *r) {
  r->client_hwm_kib = child_status_kib(pid, "VmHWM");
  clock_sleep_ms(E2E_SETTLE_MS);
  r->client_after_kib = child_status_kib(pid, "VmRSS");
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

// One stream through a client that is up: after 200 ms (the console's
// program reaches its `read`) Enter starts the stream, the terminal stalls
// stall_ms when asked, and everything is read and judged, with the
// client's memory after it. False when the key could not be typed.
static bool stream_through(Child *c, const char *client, uint64_t want, uint64_t hash,
                           int stall_ms, E2eResult *r, std::string *why) {
  clock_sleep_ms(200);
  const int64_t t0 = clock_now_ns();
  const bool ok = child_write(c, "\r").ok;
  if (stall_ms > 0) clock_sleep_ms(stall_ms);
  if (ok) read_all(c->out_fd, want, 3000, r);
  r->seconds = static_cast<double>(r->last_ns - t0) / 1e9;
  r->intact = r->bytes == want && r->hash == hash;
  r->ok = ok;
  if (!ok) *why = std::string("could not type to ") + client;
  if (ok) client_memory(c->pid, r);
  return ok;
}

bool run_e2e_brantel(const std::string &brantel, const std::string &server, uint64_t zeros,
                     int stall_ms, E2eResult *r, std::string *why) {
  *r = E2eResult();
  uint64_t want = 0, hash = 0;
  e2e_expected(zeros, &want, &hash);
  const BenchLink &l = FAR_LINK;
  // The program waits for a key (without echo) so that brantel is attached
  // before the first byte; then it stays, so the server does not restart it.
  Program srv = {"brantel-server",
                 {server, "-v", "-c", "0:stty -echo; read x; " + command_for(zeros) + "; exec sleep 1000",
                  l.peer_if},
                 {},
                 ": started (pid"};
  Program cli = {"brantel", {brantel, l.client_if, "0", mac_text(l.peer_mac)}, {}, "Use CTRL-]"};
  Child s, c;
  bool ok = program_start(&s, far(srv), false, why) && program_start(&c, cli, true, why);
  // The window-size report attaches brantel; the program reaches `read`.
  if (ok) ok = stream_through(&c, "brantel", want, hash, stall_ms, r, why);
  r->client_cpu_ns = c.pid > 0 ? proc_usage(c.pid).cpu_ns : 0;
  r->server_cpu_ns = s.pid > 0 ? proc_usage(s.pid).cpu_ns : 0;
  if (c.pid > 0) r->client_sock = sockstats_of(c.pid);
  child_kill(&c);
  // The server takes its console's program along; how it ends is not a
  // figure, and a server that does not is killed.
  if (child_signal(&s, SIGTERM) == 0) {
    int code = 0;
    (void)child_wait_exit(&s, 5000, &code);
  }
  return ok;
}

bool socat_installed(void) { return access(SOCAT, X_OK) == 0; }

// socat's two ends across the far veth pair: a listener that runs
// `program` on a pseudo-terminal of its own for the one connection it
// takes, and the client on the driver's pseudo-terminal, raw, as a user
// would run it.
Program socat_listener(int port, const std::string &program) {
  return far({"socat listener",
              {SOCAT, "-d", "-d",
               "TCP-LISTEN:" + std::to_string(port) + ",bind=" + FAR_SERVER_IP + ",reuseaddr",
               "SYSTEM:" + program + ",pty,setsid,ctty"},
              {},
              "listening on"});
}

Program socat_client(int port) {
  return {"socat",
          {SOCAT, "-d", "-d", "-,rawer", std::string("TCP:") + FAR_SERVER_IP + ":" + std::to_string(port)},
          {},
          "starting data transfer loop"};
}

static bool start_socat(const std::string &program, Child *s, Child *c, std::string *why) {
  const int port = 47113;
  return program_start(s, socat_listener(port, program), false, why) &&
         program_start(c, socat_client(port), true, why);
}

bool run_e2e_socat(uint64_t zeros, E2eResult *r, std::string *why) {
  *r = E2eResult();
  uint64_t want = 0, hash = 0;
  e2e_expected(zeros, &want, &hash);
  Child s, c;
  bool ok = start_socat("stty -echo; read x; " + command_for(zeros) + "; exec sleep 1000", &s,
                        &c, why);
  if (ok) ok = stream_through(&c, "socat", want, hash, 0, r, why);
  r->client_cpu_ns = c.pid > 0 ? proc_usage(c.pid).cpu_ns : 0;
  r->server_cpu_ns = s.pid > 0 ? proc_usage(s.pid).cpu_ns : 0;
  child_kill(&c);
  child_kill(&s);
  return ok;
}

// Keystroke echo: one byte typed on the client's terminal until the
// console's echo of it comes back there. The console runs `cat` on a
// terminal in its normal mode, whose line discipline echoes at once.
bool bench_echo_samples(Child *c, int samples, std::vector<double> *us, std::string *why) {
  char buf[256];
  for (int i = -1; i < samples; i++) {  // the first one attaches and is not counted
    while (read(c->out_fd, buf, sizeof buf) > 0) {
    }
    const int64_t t0 = clock_now_ns();
    if (!child_write(c, "x").ok) {
      *why = "could not type";
      return false;
    }
    bool seen = false;
    while (!seen) {
      pollfd p = {c->out_fd, POLLIN, 0};
      const int k = poll(&p, 1, i < 0 ? 5000 : 2000);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) {
        *why = "no echo within the time";
        return false;
      }
      const ssize_t n = read(c->out_fd, buf, sizeof buf);
      seen = n > 0 && memchr(buf, 'x', static_cast<size_t>(n)) != nullptr;
    }
    if (i >= 0) us->push_back(static_cast<double>(clock_now_ns() - t0) / 1e3);
  }
  return true;
}

bool run_echo_brantel(const std::string &brantel, const std::string &server, int samples,
                      std::vector<double> *us, std::string *why) {
  const BenchLink &l = FAR_LINK;
  Program srv = {"brantel-server", {server, "-v", "-c", "0:exec cat", l.peer_if}, {},
                 ": started (pid"};
  Program cli = {"brantel", {brantel, l.client_if, "0", mac_text(l.peer_mac)}, {}, "Use CTRL-]"};
  Child s, c;
  bool ok = program_start(&s, far(srv), false, why) && program_start(&c, cli, true, why) &&
            bench_echo_samples(&c, samples, us, why);
  child_kill(&c);
  if (child_signal(&s, SIGTERM) == 0) {
    int code = 0;
    (void)child_wait_exit(&s, 5000, &code);
  }
  return ok;
}

bool run_echo_socat(int samples, std::vector<double> *us, std::string *why) {
  Child s, c;
  bool ok = start_socat("exec cat", &s, &c, why) && bench_echo_samples(&c, samples, us, why);
  child_kill(&c);
  child_kill(&s);
  return ok;
}
