// The benchmark driver: the private link, the peer station, the programs
// under test and the figures measured on them.
#pragma once

#include "plumbing/clock.h"
#include "testkit/child.h"
#include "testkit/rawpeer.h"

#include <sched.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// Two veth pairs, one for each program of a pair under comparison, so both
// can run at once and be sampled in turn under the same machine load.
struct BenchLink {
  const char *client_if;  // the program's end
  const char *peer_if;    // the driver's end
  uint8_t client_mac[6];
  uint8_t peer_mac[6];
};
constexpr BenchLink BENCH_LINKS[2] = {
    {"bt0", "bp0", {0x02, 0, 0, 0, 0, 0x01}, {0x02, 0, 0, 0, 0, 0x0a}},
    {"bt1", "bp1", {0x02, 0, 0, 0, 0, 0x02}, {0x02, 0, 0, 0, 0, 0x0b}},
};
constexpr uint16_t BENCH_ETHERTYPE = 0x6811;

// ---- the far side (far.cpp)

// The veth pair between the driver's namespace (client_if, the clients'
// end) and a second namespace (peer_if, where every server runs), with
// IPv4 addresses on both ends for ssh and socat.
constexpr BenchLink FAR_LINK = {"bt2", "bp2", {0x02, 0, 0, 0, 0, 0x03}, {0x02, 0, 0, 0, 0, 0x0c}};
constexpr const char *FAR_CLIENT_IP = "10.68.17.1";
constexpr const char *FAR_SERVER_IP = "10.68.17.2";
struct Program;
// Makes the namespace and the pair; far_stop ends the namespace.
bool far_start(std::string *why);
void far_stop(void);
// The program run in the far namespace (through nsenter, which execs it:
// the child's pid is the program's).
Program far(Program p);
// Processor time of the far namespace's processes whose name starts with
// `comm` (sshd's sessions, the relay's sending ends), read now.
uint64_t far_cpu_ns(const std::string &comm);
constexpr int BENCH_FULL_PAYLOAD = 1496;

// ---- the peer station (peer.cpp)

struct Peer {
  RawPeer raw;  // bound to BENCH_ETHERTYPE on the link's peer end
  const BenchLink *link = &BENCH_LINKS[0];
};

// Opens the station with a 4 MiB receive buffer.
bool peer_open(Peer *p, const BenchLink &link, std::string *why);
// Sends `count` console-output frames (type 1, console 0) of `payload`
// bytes each as fast as the socket takes them. Returns the number sent.
int peer_send_output(const Peer *p, int count, int payload);
// Waits up to timeout_ms for a frame of this type from the program under
// test; *at gets its arrival time. Frames of other types are dropped.
bool peer_wait_frame(const Peer *p, uint8_t type, int timeout_ms, int64_t *at);

// ---- the programs under test (program.cpp)

struct Program {
  std::string label;
  std::vector<std::string> argv;
  std::vector<std::string> env;  // added to the driver's environment
  std::string ready;             // text on stderr once the socket is bound
};

// Starts the program on pipes, or with stdin and stdout on a fresh
// pseudo-terminal of 24x80 (stderr stays a pipe either way).
bool program_spawn(Child *c, const Program &prog, bool pty, std::string *why);
// The same, then waits up to 5 s for prog.ready on its stderr (unless the
// program has none); kills it when the line does not come.
bool program_start(Child *c, const Program &prog, bool pty, std::string *why);

// Runs argv to its end with the standard streams on /dev/null: the time
// from before the spawn to the reaping, in ms; -1 unless it exited with 0.
double program_run_ms(const std::vector<std::string> &argv);

struct ProcUsage {
  bool ok = false;
  uint64_t cpu_ns = 0;        // time on a processor (schedstat)
  uint64_t timeslices = 0;    // times it was scheduled in (schedstat)
  uint64_t ctxt_switches = 0; // voluntary + involuntary
  uint64_t ticks = 0;         // utime + stime, clock ticks
  long hwm_kib = -1;          // peak resident size
};
ProcUsage proc_usage(pid_t pid);

// Counters of the packet sockets that a process holds (sock_diag).
struct SockStats {
  bool known = false;
  uint32_t drops = 0;   // frames the kernel dropped for a full receive queue
  uint32_t rcvbuf = 0;  // effective receive buffer, bytes
};
SockStats sockstats_of(pid_t pid);

// ---- statistics (stats.cpp)

double median(std::vector<double> v);
double percentile(std::vector<double> v, double p);

// ---- the figures (figures.cpp)

struct BurstResult {
  bool ok = false;
  uint64_t sent_bytes = 0;
  uint64_t arrived_bytes = 0;
  double seconds = 0;  // first frame sent to last byte read from the pipe
  SockStats sock;      // of the program's packet socket, after the burst
  long hwm_kib = -1;
  uint64_t cpu_ns = 0;  // processor time the program used on the burst (drain only)
};
// A burst of full console-output frames into the program, whose stdout is
// a pipe drained by a counting reader.
// With pty, standard output is a pseudo-terminal instead, drained the same way.
BurstResult run_burst(const Peer *peer, const Program &prog, int frames, std::string *why,
                      bool pty = false);

// A queued burst: the program is stopped while `frames` full frames are
// queued on its socket, then continued; bytes per second from the moment it
// continues to the last byte read from its stdout pipe.
BurstResult run_drain(const Peer *peer, const Program &prog, int frames, std::string *why);

// Latency samples in microseconds, taken from two programs that run at the
// same time (progs[i] on peers[i]'s link), one sample of each in turn.
// Output: a one-byte console-output frame from the peer to the byte on the
// program's terminal. Keys: one byte written to the program's terminal to
// its frame at the peer.
bool run_output_latency(const Peer *peers[2], const Program progs[2], int samples,
                        std::vector<double> us[2], std::string *why);
bool run_key_latency(const Peer *peers[2], const Program progs[2], int samples,
                     std::vector<double> us[2], std::string *why);
// From just before the fork to the program's first window-size frame.
bool run_startup(const Peer *peer, const Program &prog, double *ms, std::string *why);

struct IdleResult {
  bool ok = false;
  uint64_t cpu_ns = 0;
  uint64_t ticks = 0;
  uint64_t timeslices = 0;
  uint64_t ctxt_switches = 0;
};
// Both programs on terminals, nothing arriving, over the same window.
bool run_idle(const Program &a, const Program &b, int ms, IdleResult *ra, IdleResult *rb,
              std::string *why);

struct AllocResult {
  bool ok = false;
  uint64_t at_start = 0;  // allocations until the program was ready
  uint64_t during = 0;    // allocations while relaying
  int events = 0;         // frames or keystrokes relayed
};
// Runs the program with the counting preload (prog.env must carry it) and
// relays `events` output frames (keys false) or keystrokes (keys true).
bool run_allocations(const Peer *peer, const Program &prog, const std::string &counts_path,
                     bool keys, int events, AllocResult *r, std::string *why);

// ---- end to end through brantel-server (e2e.cpp)

struct E2eResult {
  bool ok = false;
  uint64_t bytes = 0;   // arrived on the terminal
  uint64_t hash = 0;    // FNV-1a of them
  bool intact = false;  // all bytes, and the right ones
  int64_t last_ns = 0;
  double seconds = 0;   // from the start to the last byte
  uint64_t client_cpu_ns = 0;  // processor time of brantel and of the server
  uint64_t server_cpu_ns = 0;  // (their whole run), 0 for the local run
  long client_hwm_kib = -1;    // the client's peak resident size
  long client_after_kib = -1;  // its resident size E2E_SETTLE_MS after the stream
  SockStats client_sock;       // brantel's packet socket at the end (drops)
};
constexpr int E2E_SETTLE_MS = 2000;
constexpr const char *SOCAT = "/usr/bin/socat";

// Writes the stream's file for `zeros` (the console program is `cat` of
// it); e2e_remove_streams removes every such file again.
bool e2e_write_stream(uint64_t zeros, std::string *why);
void e2e_remove_streams(void);
// The console command that prints that file.
std::string e2e_stream_command(uint64_t zeros);
// FNV-1a over the bytes that arrive.
constexpr uint64_t E2E_FNV_START = 14695981039346656037ull;
uint64_t e2e_fnv(uint64_t h, const char *p, size_t n);
// Keystroke echo round trips on a client that is up (on a terminal): one
// `x` typed until it comes back, samples + 1 keys (the first not counted).
bool bench_echo_samples(Child *c, int samples, std::vector<double> *us, std::string *why);
// Bytes and hash that `base64 -w 100` of `zeros` zero bytes gives on a terminal.
void e2e_expected(uint64_t zeros, uint64_t *bytes, uint64_t *hash);
// The program on a plain local pseudo-terminal.
bool run_e2e_local(uint64_t zeros, E2eResult *r, std::string *why);
// socat relaying a pseudo-terminal over TCP on loopback, its client on a
// pseudo-terminal, in place of brantel-server and brantel.
bool socat_installed(void);
// socat's listener on the far side running `program` on a terminal for one
// connection to `port`, and its client for this side's terminal.
Program socat_listener(int port, const std::string &program);
Program socat_client(int port);
bool run_e2e_socat(uint64_t zeros, E2eResult *r, std::string *why);
// Keystroke echo round trips in microseconds, through brantel-server and
// brantel, or through socat, to `cat` on the console's terminal.
bool run_echo_brantel(const std::string &brantel, const std::string &server, int samples,
                      std::vector<double> *us, std::string *why);
bool run_echo_socat(int samples, std::vector<double> *us, std::string *why);
// The program as console 0 of brantel-server on the first link's peer end,
// brantel on a pseudo-terminal; the terminal is not read for stall_ms
// after the program starts.
bool run_e2e_brantel(const std::string &brantel, const std::string &server, uint64_t zeros,
                     int stall_ms, E2eResult *r, std::string *why);

// ---- ssh for the comparisons (ssh.cpp)

struct SshSetup {
  std::string dir;  // its keys and configuration
  Child sshd;
};
// Whether sshd, ssh and ssh-keygen are installed.
bool ssh_installed(void);
// Starts an sshd on 127.0.0.1 in the driver's namespace with keys of its
// own, root logging in by key; ssh_stop ends it and removes its files.
bool ssh_start(SshSetup *ssh, std::string *why);
void ssh_stop(SshSetup *ssh);
// Restricts sshd and the sessions it starts from now on to these processors.
bool ssh_pin(const SshSetup *ssh, const cpu_set_t *cpus);
// A session running `command` through it (ssh -tt, to run on a terminal).
Program ssh_session(const SshSetup *ssh, const std::string &command);

// ---- several consoles of one server, their clients on one host (mixed.cpp)

struct MixedEchoResult {
  bool ok = false;
  std::vector<double> quiet_us, loud_us;  // echo on console 1 without, with console 0's stream
  double quiet_cpu_us = 0, loud_cpu_us = 0;  // the echo client's processor time per key
  double quiet_frames = 0, loud_frames = 0;  // frames its socket took per key (PACKET_STATISTICS)
  bool stream_intact = false;
  bool stream_running_at_end = false;  // the samples all fell within the stream
  double stream_mbps = 0;
  uint64_t server_cpu_ns = 0;
};
// brantel-server on the first link with console 0 streaming `cat` of the
// stream file for `zeros` (started by a key) and console 1 running `cat`;
// two brantels on the same host: one on console 0, one typing on console 1.
// Echo samples on console 1 before the stream, then during it.
bool run_mixed_echo(const std::string &brantel, const std::string &server, uint64_t zeros,
                    int samples, MixedEchoResult *r, std::string *why);

// The same through ssh: two sessions to one sshd.
bool run_mixed_echo_ssh(const SshSetup *ssh, uint64_t zeros, int samples, MixedEchoResult *r,
                        std::string *why);

struct StreamsResult {
  bool ok = false;
  uint64_t bytes = 0;  // arrived on all the terminals
  int intact = 0;      // streams that arrived whole and right
  double seconds = 0;  // from the keys to the last byte of any stream
  std::vector<double> console_mbps;  // each stream's bytes over its own time
  uint64_t client_cpu_ns = 0, server_cpu_ns = 0;
};

// What serves the consoles of a row of streams at once: one brantel-server
// with `count` consoles and a brantel each, or `count` ssh sessions, socat
// pairs or bare relay pairs; every server on the far side.
enum StreamsKind { STREAMS_BRANTEL, STREAMS_SSH, STREAMS_SOCAT, STREAMS_RELAY };
// The server's processor time is the brantel-server process, or the far
// side's sshd, socat or bench-relay processes (not the consoles' programs).
bool run_streams_of(StreamsKind kind, const std::string &brantel, const std::string &server,
                    const SshSetup *ssh, uint64_t zeros, int count, StreamsResult *r,
                    std::string *why);
// `count` consoles of one server, each streaming the file for `zeros` to a
// brantel of its own on the same host, all started at once.
bool run_streams(const std::string &brantel, const std::string &server, uint64_t zeros,
                 int count, StreamsResult *r, std::string *why);
// The same through `count` ssh sessions to one sshd.
bool run_streams_ssh(const SshSetup *ssh, uint64_t zeros, int count, StreamsResult *r,
                     std::string *why);

// ---- brantel-server with the driver's station (server.cpp)

struct ServerEchoResult {
  // Per round; [0] a server offering 1 console, [1] one offering 256.
  std::vector<double> median_us[2];       // key frame sent to its echo's frame
  std::vector<double> cpu_us_per_key[2];  // the server's processor time
};
// Both servers run at once, each on its own link, their console 0 running
// `cat` on a raw terminal; the station types one key at a time to each in
// turn, `samples` keys to each per round.
bool run_server_echo(const Peer *peers[2], const std::string &server, int rounds, int samples,
                     ServerEchoResult *r, std::string *why);

// A server of 16 consoles started with `options` (-j 1, or none: a worker
// per processor): spawn to its first scan reply, then idle_ms of nothing.
struct ServerStartResult {
  double start_ms = 0;
  uint64_t idle_wakeups = 0;  // context switches of all its threads
  uint64_t idle_cpu_ns = 0;
};
bool run_server_start(const Peer *peer, const std::string &server,
                      const std::vector<std::string> &options, int idle_ms,
                      ServerStartResult *r, std::string *why);

struct ServerStreamResult {
  uint64_t frames = 0;        // console-output frames the station received
  uint64_t short_frames = 0;  // of them not full
  uint64_t bytes = 0;         // payload bytes
  double seconds = 0;
  uint64_t server_cpu_ns = 0;
};
// A file of `bytes` bytes of printable text in a long cycle (what a log or
// a listing is) for a console's `cat`, its name in *path; the caller
// unlinks it.
bool bench_stream_file(uint64_t bytes, std::string *path, std::string *why);
// The command that streams the file on console 0's raw terminal once a key
// comes.
std::string bench_stream_command(const std::string &path);
// Counts console 0's output frames on the peer until `bytes` payload bytes
// came or 3 s pass without any; fills frames, short_frames, bytes, seconds.
void bench_count_stream(const Peer *peer, uint64_t bytes, ServerStreamResult *r);
// The line that says a stream came short, or empty when it came whole.
std::string bench_stream_short(uint64_t got, uint64_t bytes);
// `cat` of a file of `bytes` bytes on console 0's raw terminal, sent to the
// station; fails when not every byte arrives.
bool run_server_stream(const Peer *peer, const std::string &server, uint64_t bytes,
                       ServerStreamResult *r, std::string *why);

struct ServerPasteResult {
  long before_kib = -1;  // the server's resident size before the paste
  long peak_kib = -1;    // its peak resident size (VmHWM) once the paste is in
  long after_kib = -1;   // its resident size 2 s after the program took it all
  uint64_t sent = 0;     // input bytes the station sent
};
// A paste of `bytes` bytes into console 0, whose program reads nothing for
// a second (so the input queue fills) and then everything.
bool run_server_paste(const Peer *peer, const std::string &server, uint64_t bytes,
                      ServerPasteResult *r, std::string *why);

// ---- brantel-server with watchers (share.cpp)

struct ShareEchoResult {
  // Per round: [0] the owner of a console nobody watches, [1] the owner of
  // one that 8 absent stations watch.
  std::vector<double> median_us[2];
};
// Two servers at once, each on its own link, console 0 running `cat` on a
// raw terminal with watch=any; on the second, 8 forged stations watch. The
// owner types one key at a time to each in turn.
bool run_share_echo(const Peer *peers[2], const std::string &server, int rounds, int samples,
                    ShareEchoResult *r, std::string *why);
// `cat` of a file of `bytes` bytes to the owner of console 0 (watch=any)
// while `watchers` absent stations watch it; the owner's rate in MB/s.
bool run_share_stream(const Peer *peer, const std::string &server, uint64_t bytes, int watchers,
                      double *mb_per_s, std::string *why);

// ---- a storm of forged attach/hang-up pairs (storm.cpp)

struct StormResult {
  bool ok = false;
  std::vector<double> quiet_us;  // keystroke echo on console 0, no storm
  std::vector<double> storm_us;  // the same during the storm
  long unanswered = 0;           // keys in the storm without an echo within 5 s
  long pairs = 0;                // pairs sent
  double seconds = 0;            // the storm's length
  double server_share = -1;      // server's processor time over the storm, %
  std::string log;               // what the server said
};
// brantel-server on the first link's peer end with console 0 (cat on a raw
// terminal) and console 1 (a shell); a station types on console 0 and times
// each echo, for a second alone before and after storm_ms while forged
// stations send `rate` pairs a second to console 1: an empty input frame
// (or, with_key, one key) then a hang-up, each pair from a new address.
bool run_storm(const std::string &server, bool with_key, int rate, int storm_ms,
               StormResult *r, std::string *why);

// What floods the -v log: pairs of an empty input frame (or a key) and a
// hang-up, each from a new forged address, to a program console; the same
// with a key to a serial console with settle=0; or the owner's frames full
// of break strings to a serial console with break=.
enum StormLogKind { STORM_LOG_EMPTY, STORM_LOG_KEY, STORM_LOG_SERIAL_KEY, STORM_LOG_BREAKS };
struct StormLogResult {
  long pairs = 0;           // pairs, or frames of break strings
  double seconds = 0;       // the storm's length
  size_t log_bytes = 0;     // what the -v log grew by over the storm and a second after
  size_t pair_bytes = 0;    // one pair's (or frame's) lines as logged in full, unlimited
  std::string log;
};
// brantel-server -v with console 0 (cat, or a pseudo-terminal standing in
// for a serial device, in a mount namespace of its own with a fresh
// /run/lock); forged stations send `rate` pairs or frames a second to it
// for storm_ms, while the server's log is read all along (so that no line
// is lost to a full pipe).
bool run_storm_log(const std::string &server, StormLogKind kind, int rate, int storm_ms,
                   StormLogResult *r, std::string *why);
