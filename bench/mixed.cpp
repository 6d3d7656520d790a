// Several consoles of one brantel-server at once, with their clients on one
// host: a key's echo on one console while another console streams to a
// neighbour, what the echo client pays for the neighbour's stream, and four
// streams at once.
#include "bench/driver.h"

#include "testkit/text.h"

#include <dirent.h>
#include <linux/if_packet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

namespace {

// The exit is waited for, up to 5 seconds, when the signal could be sent; the exit code is read
// and dropped, so an unclean exit does not fail a run.
void stop_server(Child *s) {
  if (child_signal(s, SIGTERM) == 0) {
    int code = 0;
    (void)child_wait_exit(s, 5000, &code);
  }
}

// The packet socket of another process, borrowed through a pidfd: its
// PACKET_STATISTICS count the frames the kernel queued on it (the filter
// passed) since the last read, which resets them.
int borrow_packet_socket(pid_t pid) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return -1;
  int found = -1;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      if (e->d_name[0] == '.' || found >= 0) continue;
      // The duplicate refers to the same open socket as the owner's descriptor, so statistics read
      // through it are the owner's. A descriptor that cannot be fetched, such as one closed since
      // the directory was read, is skipped.
      const int fd = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, atoi(e->d_name), 0));
      if (fd < 0) continue;
      int domain = 0, type = 0;
      socklen_t len = sizeof domain;
      // A descriptor that is no socket fails the first getsockopt and gets closed below.
      // getsockopt writes the length back, so len is set afresh before the second call.
      const bool packet = getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) == 0 &&
                          domain == AF_PACKET &&
                          getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &(len = sizeof type)) == 0 &&
                          type == SOCK_DGRAM;
      if (packet)
        found = fd;
      else
        close(fd);
    }
    closedir(d);
  }
  close(pidfd);
  return found;
}

// Frames queued on the socket since the last call.
double frames_taken(int fd) {
  // A missing socket or a failed read gives NaN, not 0, and NaN survives the later division, so
  // the caller can tell "not measured" from "no frames".
  tpacket_stats st{};
  socklen_t len = sizeof st;
  if (fd < 0 || getsockopt(fd, SOL_PACKET, PACKET_STATISTICS, &st, &len) != 0) return NAN;
  return static_cast<double>(st.tp_packets);
}

// Reads a stream's terminal on a thread of its own until `want` bytes or
// three seconds of silence.
struct Drain {
  // Atomic because mixed_echo reads it while the thread is still adding to it. hash and last_ns
  // are plain, so they may be read only after the join; last_ns stays 0 if no byte came.
  std::atomic<uint64_t> bytes{0};
  uint64_t hash = 0;
  int64_t last_ns = 0;
  std::thread thread;
};

// The thread keeps the pointer d, so the Drain must stay in place until the thread is joined.
// Destroying it unjoined would end the program through std::thread's destructor.
void drain_start(Drain *d, int fd, uint64_t want) {
  d->thread = std::thread([d, fd, want]() {
    // Each draining thread gets its own 64 KiB buffer, kept out of the function's stack frame.
    static thread_local char buf[1 << 16];
    uint64_t h = E2E_FNV_START;
    // The last read may go past want: with want 100000 and 90000 bytes counted, a read of 20000
    // leaves 110000. The callers compare for equality, so surplus output counts as a damaged
    // stream.
    while (d->bytes < want) {
      pollfd p = {fd, POLLIN, 0};
      // The timeout starts again after each read, so it limits silence and not the length of the
      // stream.
      const int k = poll(&p, 1, 3000);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) break;
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;
      h = e2e_fnv(h, buf, static_cast<size_t>(n));
      d->bytes += static_cast<uint64_t>(n);
      d->last_ns = clock_now_ns();
    }
    d->hash = h;
  });
}

// One phase of echo samples with the echo client's costs over it.
bool echo_phase(Child *echo, int sock, int samples, std::vector<double> *us, double *cpu_us,
                double *frames, std::string *why) {
  (void)frames_taken(sock);  // from here on
  // Both costs are divided by samples + 1 below: 5,050,000 ns of processor time over 100 samples
  // gives 5050 / 101 = 50 us. If the sampling fails, the two cost results are left untouched.
  const uint64_t cpu0 = proc_usage(echo->pid).cpu_ns;
  if (!bench_echo_samples(echo, samples, us, why)) return false;
  *cpu_us = static_cast<double>(proc_usage(echo->pid).cpu_ns - cpu0) / 1e3 / (samples + 1);
  *frames = frames_taken(sock) / (samples + 1);
  return true;
}

// Reads the terminal until `text` has come (and everything before it).
bool wait_text(Child *c, const std::string &text, int timeout_ms, std::string *why) {
  // What the wait for its start line already collected counts too.
  std::string seen;
  seen.swap(c->out);
  char buf[4096];
  const int64_t end = clock_now_ns() + static_cast<int64_t>(timeout_ms) * 1000000;
  // The search covers everything collected so far, so a text split over two reads is still found.
  // Bytes after the match are dropped with seen, which is why this is called before the key that
  // starts a stream is typed.
  while (seen.find(text) == std::string::npos) {
    const int64_t left = (end - clock_now_ns()) / 1000000;
    pollfd p = {c->out_fd, POLLIN, 0};
    // The time left is tested first because poll takes a negative timeout as "wait forever".
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
      *why = "no \"" + text + "\" from the console of pid " + std::to_string(c->pid) +
             " within the time: " + seen;
      return false;
    }
    const ssize_t n = read(c->out_fd, buf, sizeof buf);
    if (n > 0) seen.append(buf, static_cast<size_t>(n));
  }
  return true;
}

// The console side of every run: a stream that waits for a key, and `cat`.
std::string stream_command(uint64_t zeros) {
  // Echo is turned off before "ready" is printed, so the typed key cannot show up in the stream
  // and spoil its count and hash. The final sleep keeps the console open after the last byte, so
  // the client can still be measured.
  return "stty -echo; echo ready; read x; " + e2e_stream_command(zeros) + "; exec sleep 1000";
}
// Terminal echo stays on here, so a key comes back without waiting for cat, which gets its input
// by whole lines.
const char *ECHO_COMMAND = "echo ready; exec cat";

// The echo on one client before and during the stream of another.
bool mixed_echo(const Program &streamer_prog, const Program &echo_prog, uint64_t zeros,
                int samples, MixedEchoResult *r, std::string *why) {
  uint64_t want = 0, hash = 0;
  e2e_expected(zeros, &want, &hash);
  Child streamer, echo;
  bool ok = program_start(&streamer, streamer_prog, true, why) &&
            program_start(&echo, echo_prog, true, why) &&
            wait_text(&streamer, "ready\r\n", 10000, why) &&
            wait_text(&echo, "ready\r\n", 10000, why);
  const int sock = ok ? borrow_packet_socket(echo.pid) : -1;  // none for ssh
  // Quiet: the neighbour connected, its console waiting for the key.
  if (ok)
    ok = echo_phase(&echo, sock, samples, &r->quiet_us, &r->quiet_cpu_us, &r->quiet_frames, why);
  if (ok) {
    // Taken before the key is typed, so the stream's rate includes the key's way to the console
    // and the start of the command.
    const int64_t t0 = clock_now_ns();
    ok = child_write(&streamer, "\r").ok;
    if (!ok) *why = "could not type to the streaming client";
    if (ok) {
      Drain d;
      // The terminal has to be read all through the echo samples, or the streaming client would
      // block on its full output and the load would stop.
      drain_start(&d, streamer.out_fd, want);
      // The stream under way before the first sample.
      while (d.bytes == 0 && clock_now_ns() - t0 < 3000000000LL) clock_sleep_ms(1);
      ok = echo_phase(&echo, sock, samples, &r->loud_us, &r->loud_cpu_us, &r->loud_frames, why);
      // Read before the join, which waits for the stream to finish. False means the stream ended
      // before the samples did, so some of them may have been taken without load.
      r->stream_running_at_end = d.bytes < want;
      // Joined even when the echo phase failed, since d is destroyed at the end of this block.
      d.thread.join();
      r->stream_intact = d.bytes == want && d.hash == hash;
      // Millions of bytes per second: 200,000,000 bytes in 2 s gives 100.
      r->stream_mbps =
          static_cast<double>(d.bytes) / (static_cast<double>(d.last_ns - t0) / 1e9) / 1e6;
    }
  }
  // Closes the borrowed duplicate; the client's own descriptor is not affected.
  if (sock >= 0) close(sock);
  child_kill(&echo);
  child_kill(&streamer);
  r->ok = ok;
  return ok;
}

// All the clients' streams started at once and read to their ends.
// The server's processor time is read while the clients still run.
bool streams(const std::vector<Program> &progs, uint64_t zeros, StreamsResult *r,
             std::string *why, const std::function<uint64_t()> &server_cpu = nullptr) {
  uint64_t want = 0, hash = 0;
  e2e_expected(zeros, &want, &hash);
  std::vector<std::unique_ptr<Child>> clients;
  bool ok = true;
  for (const Program &p : progs) {
    clients.emplace_back(new Child);
    ok = ok && program_start(clients.back().get(), p, true, why);
  }
  // Every client must be ready before the first key is typed, so that no start-up falls into the
  // measured time.
  for (auto &c : clients) ok = ok && wait_text(c.get(), "ready\r\n", 10000, why);
  std::vector<std::unique_ptr<Drain>> drains;
  const int64_t t0 = clock_now_ns();
  if (ok) {
    for (auto &c : clients) ok = ok && child_write(c.get(), "\r").ok;
    if (!ok) *why = "could not type to a client";
    for (auto &c : clients) {
      drains.emplace_back(new Drain);
      drain_start(drains.back().get(), c->out_fd, want);
    }
  }
  // Starting from t0 keeps the duration at 0, not negative, when no stream delivered a byte.
  int64_t last = t0;
  for (auto &d : drains) {
    d->thread.join();
    r->bytes += d->bytes;
    // Adds 0 or 1, so intact is the number of streams that arrived whole. Like the other sums here
    // it adds to what r holds, so callers reset r first.
    r->intact += d->bytes == want && d->hash == hash;
    last = std::max(last, d->last_ns);
    // Each console is timed to its own last byte, the whole run to the latest one. Two streams of
    // 100 MB ending after 1 s and 2 s give 100 and 50 here, and 2 seconds for the run.
    r->console_mbps.push_back(static_cast<double>(d->bytes) /
                              (static_cast<double>(d->last_ns - t0) / 1e9) / 1e6);
  }
  r->seconds = static_cast<double>(last - t0) / 1e9;
  for (auto &c : clients) r->client_cpu_ns += proc_usage(c->pid).cpu_ns;
  if (server_cpu) r->server_cpu_ns = server_cpu();
  for (auto &c : clients) child_kill(c.get());
  r->ok = ok;
  return ok;
}

Program brantel_on(const std::string &brantel, int console) {
  const BenchLink &l = FAR_LINK;
  return {"brantel", {brantel, l.client_if, std::to_string(console), mac_text(l.peer_mac)}, {},
          "Use CTRL-]"};
}

bool start_server(Child *s, const std::string &server, const std::vector<std::string> &consoles,
                  std::string *why) {
  std::vector<std::string> args = {server, "-v"};
  // A console's number is its index in the list: {A, B} becomes "-c 0:A -c 1:B", and
  // brantel_on(brantel, 1) attaches to B.
  for (size_t i = 0; i < consoles.size(); i++) {
    args.push_back("-c");
    args.push_back(std::to_string(i) + ":" + consoles[i]);
  }
  args.push_back(FAR_LINK.peer_if);
  return program_start(s, far({"brantel-server", args, {}, ": started (pid"}), false, why);
}

}  // namespace

bool run_mixed_echo(const std::string &brantel, const std::string &server, uint64_t zeros,
                    int samples, MixedEchoResult *r, std::string *why) {
  *r = MixedEchoResult();
  Child s;
  bool ok = start_server(&s, server, {stream_command(zeros), ECHO_COMMAND}, why) &&
            mixed_echo(brantel_on(brantel, 0), brantel_on(brantel, 1), zeros, samples, r, why);
  if (ok && r->quiet_frames != r->quiet_frames) {  // NaN: no socket found
    *why = "cannot read the echo client's socket (pidfd_getfd)";
    ok = false;
  }
  // Read before the server is stopped, while its process still exists. It covers the server's
  // whole life, start-up and quiet phase included.
  r->server_cpu_ns = s.pid > 0 ? proc_usage(s.pid).cpu_ns : 0;
  if (!ok) {
    child_pump(&s, 100);
    *why += "; the server said:\n" + s.err;
  }
  stop_server(&s);
  return ok;
}

// The frame counts are NaN here, as no packet socket is found, and that is not treated as a
// failure.
bool run_mixed_echo_ssh(const SshSetup *ssh, uint64_t zeros, int samples, MixedEchoResult *r,
                        std::string *why) {
  *r = MixedEchoResult();
  return mixed_echo(ssh_session(ssh, stream_command(zeros)), ssh_session(ssh, ECHO_COMMAND), zeros,
                    samples, r, why);
}

bool run_streams(const std::string &brantel, const std::string &server, uint64_t zeros,
                 int count, StreamsResult *r, std::string *why) {
  *r = StreamsResult();
  std::vector<std::string> consoles(static_cast<size_t>(count), stream_command(zeros));
  std::vector<Program> clients;
  for (int i = 0; i < count; i++) clients.push_back(brantel_on(brantel, i));
  Child s;
  bool ok = start_server(&s, server, consoles, why) && streams(clients, zeros, r, why);
  // No callback is passed to streams, so this reading comes after the clients were killed and
  // includes the server's work on their departure.
  r->server_cpu_ns = s.pid > 0 ? proc_usage(s.pid).cpu_ns : 0;
  stop_server(&s);
  return ok;
}

bool run_streams_ssh(const SshSetup *ssh, uint64_t zeros, int count, StreamsResult *r,
                     std::string *why) {
  *r = StreamsResult();
  std::vector<Program> clients(static_cast<size_t>(count), ssh_session(ssh, stream_command(zeros)));
  return streams(clients, zeros, r, why);
}

bool run_streams_of(StreamsKind kind, const std::string &brantel, const std::string &server,
                    const SshSetup *ssh, uint64_t zeros, int count, StreamsResult *r,
                    std::string *why) {
  *r = StreamsResult();
  const std::string command = stream_command(zeros);
  std::vector<Program> clients;
  std::vector<std::unique_ptr<Child>> servers;
  bool ok = true;
  // The process name by which the far side's processor time is looked up; not used for
  // STREAMS_BRANTEL, where the pid is known.
  const char *comm = kind == STREAMS_SSH ? "sshd" : kind == STREAMS_SOCAT ? "socat" : "bench-relay";
  for (int i = 0; i < count && ok; i++) {
    const std::string n = std::to_string(i);
    switch (kind) {
      case STREAMS_BRANTEL:
        clients.push_back(brantel_on(brantel, i));
        break;
      case STREAMS_SSH:
        clients.push_back(ssh_session(ssh, command));
        break;
      case STREAMS_SOCAT:
        // This kind and the relay need a server process per console, told apart by port (console 3
        // listens on 47203) or by relay number. If one fails to start, the loop ends and streams
        // is never called.
        servers.emplace_back(new Child);
        ok = program_start(servers.back().get(), socat_listener(47200 + i, command), false, why);
        clients.push_back(socat_client(47200 + i));
        break;
      case STREAMS_RELAY:
        servers.emplace_back(new Child);
        ok = program_start(servers.back().get(),
                           far({"relay " + n,
                                {BENCH_RELAY, "serve", FAR_LINK.peer_if,
                                 mac_text(FAR_LINK.client_mac), n, command},
                                {},
                                "ready"}),
                           false, why);
        clients.push_back({"relay " + n,
                           {BENCH_RELAY, "attach", FAR_LINK.client_if,
                            mac_text(FAR_LINK.peer_mac), n},
                           {},
                           "ready"});
        break;
    }
  }
  Child s;
  if (ok && kind == STREAMS_BRANTEL)
    ok = start_server(&s, server, std::vector<std::string>(static_cast<size_t>(count), command),
                      why);
  if (ok)
    ok = streams(clients, zeros, r, why, [&]() {
      // The lambda holds references to locals, which is fine because streams calls it before
      // returning.
      return kind == STREAMS_BRANTEL ? proc_usage(s.pid).cpu_ns : far_cpu_ns(comm);
    });
  if (kind == STREAMS_BRANTEL) stop_server(&s);
  // Done on failure too, so servers started before the failing one do not stay behind.
  for (auto &c : servers) child_kill(c.get());
  return ok;
}
