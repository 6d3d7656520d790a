/*
 * Measures programs that relay bytes between a peer on a network link and a pipe or terminal. A
 * run starts the program, usually drives traffic through it from one side, times what appears on
 * the other, and kills the program before it hands back figures. Burst runs leave the output to a
 * counting thread and wait for the byte count to settle, while latency runs send one event at a
 * time to two programs in turn. Process and socket statistics are looked up by pid, so they are
 * read before the child is killed.
 */
#include "bench/alloc_counts.h"
#include "bench/driver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

namespace {

// The reader thread is the only writer; the measuring thread polls bytes while the burst is still
// running, hence the atomics.
struct PipeCounter {
  std::atomic<uint64_t> bytes{0};
  // Time of the latest successful read, so that a rate ends at the last byte and not at the end of
  // the settling wait.
  std::atomic<int64_t> last_ns{0};
};

// Counts what the program writes until the end of its output, in blocking
// reads (see count_from).
void count_pipe(int fd, PipeCounter *c) {
  // One static buffer is enough because the callers join one reader before the next is started.
  static char buf[1 << 16];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of a pipe; on Linux a pty whose other side has closed gives an error
    // instead, which ends the count as well.
    if (n <= 0) return;
    c->last_ns.store(clock_now_ns());
    c->bytes.fetch_add(static_cast<uint64_t>(n));
  }
}

// Starts the counting reader on the child's output. testkit hands the
// descriptor over non-blocking; the reader sleeps in read instead, as a
// plain consumer of the program's output does.
bool count_from(const Child *c, PipeCounter *counter, std::thread *reader, std::string *why) {
  int flags = fcntl(c->out_fd, F_GETFL);
  if (flags < 0 || fcntl(c->out_fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    *why = std::string("fcntl on the program's output: ") + strerror(errno);
    // No thread exists at this point, so a caller that gets false has nothing to join.
    return false;
  }
  *reader = std::thread(count_pipe, c->out_fd, counter);
  return true;
}

// Reads from fd until `want` bytes came or timeout_ms passed.
bool read_bytes(int fd, size_t want, int timeout_ms) {
  char buf[4096];
  size_t got = 0;
  int64_t deadline = clock_now_ns() + static_cast<int64_t>(timeout_ms) * 1000000;
  while (got < want) {
    int64_t left = (deadline - clock_now_ns()) / 1000000;
    if (left < 0) return false;
    pollfd pfd = {fd, POLLIN, 0};
    // The division drops fractions, hence the extra millisecond: with 0.4 ms left, left is 0 and
    // poll still waits 1 ms instead of spinning.
    int r = poll(&pfd, 1, static_cast<int>(left) + 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// Reads and drops the program's output until quiet_ms pass without any.
void drain(int fd, int quiet_ms) {
  char buf[4096];
  pollfd pfd = {fd, POLLIN, 0};
  // The quiet time starts afresh after each read, so this goes on as long as the gaps in the
  // output stay shorter than quiet_ms.
  while (poll(&pfd, 1, quiet_ms) > 0) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
  }
}

// Loads the struct from the start of the file; a file shorter than the struct is a failure, so
// partial counts are not used.
bool read_counts(const std::string &path, AllocCounts *out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t n = pread(fd, out, sizeof *out, 0);
  close(fd);
  return n == static_cast<ssize_t>(sizeof *out);
}

}  // namespace

// Waits until `target` bytes arrived, or nothing more came for 300 ms.
void wait_settled(const PipeCounter *counter, uint64_t target, int step_ms) {
  uint64_t seen = 0;
  int64_t changed = clock_now_ns();
  for (;;) {
    // The step decides only how soon the end is noticed; the burst's duration comes from last_ns.
    clock_sleep_ms(step_ms);
    uint64_t b = counter->bytes.load();
    if (b >= target) return;
    if (b != seen) {
      seen = b;
      changed = clock_now_ns();
    } else if (clock_now_ns() - changed > 300000000) {
      return;
    }
  }
}

BurstResult run_burst(const Peer *peer, const Program &prog, int frames, std::string *why,
                      bool pty) {
  BurstResult r;
  Child c;
  if (!program_start(&c, prog, pty, why)) return r;
  rawpeer_drain(&peer->raw);
  PipeCounter counter;
  std::thread reader;
  if (!count_from(&c, &counter, &reader, why)) return r;
  int64_t t0 = clock_now_ns();
  int sent = peer_send_output(peer, frames, BENCH_FULL_PAYLOAD);
  r.sent_bytes = static_cast<uint64_t>(sent) * BENCH_FULL_PAYLOAD;
  wait_settled(&counter, r.sent_bytes, 2);
  r.sock = sockstats_of(c.pid);
  r.hwm_kib = proc_usage(c.pid).hwm_kib;
  child_kill(&c);  // the reader then sees the end of the pipe
  // After the join no read can follow, so the totals below are final and include bytes that came
  // in after the wait ended.
  reader.join();
  r.arrived_bytes = counter.bytes.load();
  r.seconds = static_cast<double>(counter.last_ns.load() - t0) / 1e9;
  r.ok = sent == frames;
  if (!r.ok) *why = "the peer could not send the whole burst";
  return r;
}

BurstResult run_drain(const Peer *peer, const Program &prog, int frames, std::string *why) {
  BurstResult r;
  Child c;
  if (!program_start(&c, prog, false, why)) return r;
  rawpeer_drain(&peer->raw);
  PipeCounter counter;
  std::thread reader;
  if (!count_from(&c, &counter, &reader, why)) return r;
  int status = 0;
  // A stop signal takes effect some time after it is sent, so waitpid confirms it before any frame
  // goes out. A child that exited instead fails WIFSTOPPED.
  bool stopped = child_signal(&c, SIGSTOP) == 0 && waitpid(c.pid, &status, WUNTRACED) == c.pid &&
                 WIFSTOPPED(status);
  int sent = stopped ? peer_send_output(peer, frames, BENCH_FULL_PAYLOAD) : 0;
  r.sent_bytes = static_cast<uint64_t>(sent) * BENCH_FULL_PAYLOAD;
  clock_sleep_ms(20);  // every frame queued on the socket before the clock starts
  // Read while the program is stopped, so the difference in cpu_ns covers the work on the queued
  // frames and not the start-up.
  ProcUsage before = proc_usage(c.pid);
  int64_t t0 = clock_now_ns();
  child_signal(&c, SIGCONT);
  if (stopped) wait_settled(&counter, r.sent_bytes, 1);
  r.sock = sockstats_of(c.pid);
  ProcUsage after = proc_usage(c.pid);
  r.hwm_kib = after.hwm_kib;
  r.cpu_ns = after.cpu_ns - before.cpu_ns;
  child_kill(&c);
  reader.join();
  r.arrived_bytes = counter.bytes.load();
  r.seconds = static_cast<double>(counter.last_ns.load() - t0) / 1e9;
  r.ok = stopped && sent == frames;
  if (!r.ok) *why = "could not queue the burst on a stopped program";
  return r;
}

namespace {

// Starts both programs on ptys or leaves neither running, so callers need no cleanup when it
// fails.
bool start_pair(Child c[2], const Program progs[2], std::string *why) {
  if (!program_start(&c[0], progs[0], true, why)) return false;
  if (program_start(&c[1], progs[1], true, why)) return true;
  child_kill(&c[0]);
  return false;
}

// Takes samples from both programs in turn, swapping which goes first
// every other time.
template <typename F>
bool sample_pair(int samples, std::vector<double> us[2], F one) {
  for (int n = 0; n < samples; n++) {
    for (int k = 0; k < 2; k++) {
      // Pass 0 takes 0 then 1, pass 1 takes 1 then 0; i remains the program's own index, so us[0]
      // keeps to the first program.
      int i = n % 2 == 0 ? k : 1 - k;
      double v = 0;
      if (!one(i, &v)) return false;
      us[i].push_back(v);
    }
  }
  return true;
}

}  // namespace

bool run_output_latency(const Peer *peers[2], const Program progs[2], int samples,
                        std::vector<double> us[2], std::string *why) {
  Child c[2];
  if (!start_pair(c, progs, why)) return false;
  // Start-up text still in the terminal would satisfy read_bytes at once and make the first sample
  // too short.
  drain(c[0].out_fd, 20);
  drain(c[1].out_fd, 20);
  bool ok = sample_pair(samples, us, [&](int i, double *v) {
    int64_t t0 = clock_now_ns();
    if (peer_send_output(peers[i], 1, 1) != 1 || !read_bytes(c[i].out_fd, 1, 2000)) {
      *why = progs[i].label + ": an output frame did not reach the terminal";
      return false;
    }
    *v = static_cast<double>(clock_now_ns() - t0) / 1e3;
    return true;
  });
  child_kill(&c[0]);
  child_kill(&c[1]);
  return ok;
}

bool run_key_latency(const Peer *peers[2], const Program progs[2], int samples,
                     std::vector<double> us[2], std::string *why) {
  Child c[2];
  if (!start_pair(c, progs, why)) return false;
  clock_sleep_ms(20);
  // Frames from the start-up must be gone, or one of them could be taken for the first keystroke's
  // frame.
  rawpeer_drain(&peers[0]->raw);
  rawpeer_drain(&peers[1]->raw);
  bool ok = sample_pair(samples, us, [&](int i, double *v) {
    int64_t t0 = clock_now_ns(), t1 = 0;
    if (write(c[i].in_fd, "a", 1) != 1 || !peer_wait_frame(peers[i], 4, 2000, &t1)) {
      *why = progs[i].label + ": a keystroke did not reach the peer";
      return false;
    }
    *v = static_cast<double>(t1 - t0) / 1e3;
    return true;
  });
  child_kill(&c[0]);
  child_kill(&c[1]);
  return ok;
}

bool run_startup(const Peer *peer, const Program &prog, double *ms, std::string *why) {
  // A frame left from an earlier run could otherwise pass for this program's first one.
  rawpeer_drain(&peer->raw);
  Child c;
  int64_t t0 = clock_now_ns(), t1 = 0;
  if (!program_spawn(&c, prog, true, why)) return false;
  bool ok = peer_wait_frame(peer, 6, 5000, &t1);
  child_kill(&c);
  if (!ok) {
    *why = prog.label + ": no window-size frame";
    return false;
  }
  *ms = static_cast<double>(t1 - t0) / 1e6;
  return true;
}

bool run_idle(const Program &a, const Program &b, int ms, IdleResult *ra, IdleResult *rb,
              std::string *why) {
  Child ca, cb;
  if (!program_start(&ca, a, true, why)) return false;
  if (!program_start(&cb, b, true, why)) {
    child_kill(&ca);
    return false;
  }
  // Lets the start-up work die down first; both programs then idle over the same interval.
  clock_sleep_ms(300);
  ProcUsage a0 = proc_usage(ca.pid), b0 = proc_usage(cb.pid);
  clock_sleep_ms(ms);
  ProcUsage a1 = proc_usage(ca.pid), b1 = proc_usage(cb.pid);
  child_kill(&ca);
  child_kill(&cb);
  if (!a0.ok || !a1.ok || !b0.ok || !b1.ok) {
    *why = "cannot read /proc for the idle programs";
    return false;
  }
  auto diff = [](const ProcUsage &u0, const ProcUsage &u1, IdleResult *r) {
    r->ok = true;
    r->cpu_ns = u1.cpu_ns - u0.cpu_ns;
    r->ticks = u1.ticks - u0.ticks;
    r->timeslices = u1.timeslices - u0.timeslices;
    r->ctxt_switches = u1.ctxt_switches - u0.ctxt_switches;
  };
  diff(a0, a1, ra);
  diff(b0, b1, rb);
  return true;
}

bool run_allocations(const Peer *peer, const Program &prog, const std::string &counts_path,
                     bool keys, int events, AllocResult *r, std::string *why) {
  // A file from an earlier run would otherwise pass for this program's counts.
  unlink(counts_path.c_str());
  Child c;
  if (!program_start(&c, prog, false, why)) return false;
  clock_sleep_ms(50);
  AllocCounts before, after;
  if (!read_counts(counts_path, &before)) {
    child_kill(&c);
    *why = prog.label + ": no allocation counts (is the preload built?)";
    return false;
  }
  rawpeer_drain(&peer->raw);
  bool ok = true;
  for (int i = 0; i < events && ok; i++) {
    if (keys)
      ok = write(c.in_fd, "a", 1) == 1 && peer_wait_frame(peer, 4, 2000, nullptr);
    else
      ok = peer_send_output(peer, 1, BENCH_FULL_PAYLOAD) == 1 &&
           read_bytes(c.out_fd, BENCH_FULL_PAYLOAD, 2000);
  }
  // Read while the program still runs, so allocations it might make on its way out do not count.
  ok = ok && read_counts(counts_path, &after);
  child_kill(&c);
  unlink(counts_path.c_str());
  if (!ok) {
    *why = prog.label + ": relaying with the counting preload failed";
    return false;
  }
  r->ok = true;
  r->at_start = before.allocations;
  r->during = after.allocations - before.allocations;
  r->events = events;
  return true;
}
