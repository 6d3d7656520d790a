// Benchmark driver: runs inside a private network namespace of its own
// (bench/run.sh starts it in one already), measures the client against the bare baseline relay in
// alternating rounds and prints one table of medians and ratios.
//
//   bench-driver [--rounds N] [--quick] [--e2e] [--scale] [--storm] [--mixed] [--streams] [--share]
//                [--startup N] [--verbose]
//                [--brantel PATH] [--server PATH]
#include "bench/driver.h"
#include "testkit/netns.h"
#include "testkit/text.h"
#include "wire/link.h"

#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

// The defaults make up the full run. main changes them while it reads the command line and then
// hands them on as const. Options take effect in the order given: --rounds 7 --quick runs 3
// rounds, because --quick assigns its own count, while --quick --rounds 7 runs 7.
struct Settings {
  int rounds = 5;
  int long_burst = 20000;  // frames of 1,496 bytes: about 30 MB
  int queued_burst = 3000; // about 4.5 MB, which the larger buffer holds whole
  int mib_burst = 701;     // 701 x 1,496 bytes: just over 1 MiB
  int latency_samples = 1000;
  int idle_ms = 5000;
  int startup_samples = 20;
  int help_samples = 200;
  int echo_samples = 500;
  int alloc_events = 500;
  uint64_t e2e_zeros = 50000000;    // base64: 68 MB on the terminal
  uint64_t stall_zeros = 11000000;  // base64: 15 MB
  int stall_ms = 5000;
  int server_echo_samples = 1000;     // keys per server per round
  uint64_t stream_bytes = 64u << 20;  // cat of a file through brantel-server
  bool verbose = false;  // every round's figures on stderr
  bool e2e_only = false;  // --e2e: only the rows through brantel-server
  bool scale_only = false;  // --scale: only the server's 256-consoles and frames rows
  bool share_only = false;  // --share: only the rows of a console with watchers
  bool storm_only = false;  // --storm: only the attach/hang-up storm rows
  // server_figures ends with the same paste measurement, so a full run and --scale include it
  // without this flag.
  bool paste_only = false;  // --paste: only the server's memory around a paste
  int storm_ms = 5000;
  int storm_rate = 1000;  // pairs a second
  bool startup_only = false;  // --startup N: only the start-up rows, N samples
  bool mixed_only = false;    // --mixed: only the rows of several consoles at once
  bool streams_only = false;  // --streams: only the row of many streams at once
  uint64_t mixed_zeros = 12000000;   // base64: 16 MB streamed beside the echo
  uint64_t streams_zeros = 6000000;  // base64: 8 MB on each of four consoles
  int many_streams = 16;               // consoles streaming at once in the widest row
  int mixed_samples = 200;           // echo keys per phase
};

// Stops the run at the first failed measurement. Rows collected so far are not printed, since
// print_table runs only at the end of main. It leaves through exit, so the atexit handler that
// deletes the state directory still runs once main has registered it.
[[noreturn]] void fail(const std::string &why) {
  e2e_remove_streams();
  fprintf(stderr, "bench: %s\n", why.c_str());
  exit(1);
}

const int GROWN = LINK_RECEIVE_BUFFER;  // what the client asks for
std::string brantel_path = BENCH_BRANTEL;  // --brantel: another build to measure
#ifdef BENCH_SERVER
std::string server_path = BENCH_SERVER;  // --server: another build of the server
#endif

// link is an index into BENCH_LINKS and chooses both the interface and the station's address.
// Where a Peer is passed along with the program, it must be the one opened on the same link.
// Figures that give both programs to one run put brantel on link 0 and the baseline on link 1.
Program brantel(int link = 0, std::vector<std::string> env = {}) {
  const BenchLink &l = BENCH_LINKS[link];
  return {"brantel", {brantel_path, l.client_if, "0", mac_text(l.peer_mac)}, std::move(env),
          "Use CTRL-]"};
}

// rcvbuf is passed on as text. burst_figures pairs GROWN with a brantel that sets its own buffer,
// and 0 with one that is kept on the system's default.
Program baseline(const char *mode, int rcvbuf, int link = 0,
                 std::vector<std::string> env = {}) {
  const BenchLink &l = BENCH_LINKS[link];
  return {std::string("baseline ") + mode,
          {BENCH_BASELINE, mode, l.client_if, mac_text(l.peer_mac), std::to_string(rcvbuf)},
          std::move(env),
          "ready"};
}

// An environment entry for brantel's default-buffer runs in burst_figures. The baseline needs no
// such library, as it takes its buffer size as an argument.
const std::string KEEP_RCVBUF = std::string("LD_PRELOAD=") + BENCH_KEEP_RCVBUF_SO;

// ---- table

struct Row {
  // Cells are finished text, so one can hold a number, "n/a", several figures or the reason why
  // nothing was measured. An empty target or met cell means that the row is for information only.
  std::string figure, mine, base, ratio, target, met;
};
// Filled by row() in the order the figures run and printed once at the end, so verbose output on
// stderr does not cut into the table.
std::vector<Row> table;

std::string fmt(int decimals, double v) {
  // NaN marks a value that could not be read, such as the drop count of a socket whose counters
  // are not known. It must not look like a measured 0.
  if (std::isnan(v)) return "n/a";
  char buf[64];
  snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

void row(const std::string &figure, const std::string &mine, const std::string &base,
         const std::string &ratio = "", const std::string &target = "",
         const std::string &met = "") {
  table.push_back({figure, mine, base, ratio, target, met});
}

// Adds a row whose ratio is mine divided by base, both already medians. The test gets the
// unrounded ratio: 2.301 against 2.000 prints as 1.151 with decimals enough to see it, and fails
// "<= 1.15". With an empty target ok is not called, so callers may pass nullptr there.
void ratio_row(const std::string &figure, int f, double mine, double base,
               const std::string &target, const std::function<bool(double)> &ok) {
  double r = mine / base;
  row(figure, fmt(f, mine), fmt(f, base), fmt(3, r), target,
      target.empty() ? "" : (ok(r) ? "yes" : "no"));
}

void print_table(void) {
  // The starting widths are the lengths of the six headings, from "Figure" with 6 to "met" with 3.
  // Widths only grow from there, so the padding w[i] - size() in line() cannot wrap below zero for
  // the headings or for any row.
  size_t w[6] = {6, 7, 8, 5, 6, 3};
  for (const Row &r : table) {
    const std::string *c[6] = {&r.figure, &r.mine, &r.base, &r.ratio, &r.target, &r.met};
    for (int i = 0; i < 6; i++) w[i] = std::max(w[i], c[i]->size());
  }
  // Each cell adds its text, its padding and " | ". Dropping the last character removes the space
  // after the final bar.
  auto line = [&](const std::string *c[6]) {
    std::string out = "| ";
    for (int i = 0; i < 6; i++) {
      out += *c[i] + std::string(w[i] - c[i]->size(), ' ') + " | ";
    }
    out.pop_back();
    puts(out.c_str());
  };
  std::string h[6] = {"Figure", "brantel", "baseline", "ratio", "target", "met"};
  const std::string *hp[6] = {&h[0], &h[1], &h[2], &h[3], &h[4], &h[5]};
  line(hp);
  // A row of dashes as wide as each column separates the headings from the figures, as in a
  // Markdown table.
  std::string d[6];
  for (int i = 0; i < 6; i++) d[i] = std::string(w[i], '-');
  const std::string *dp[6] = {&d[0], &d[1], &d[2], &d[3], &d[4], &d[5]};
  line(dp);
  for (const Row &r : table) {
    const std::string *c[6] = {&r.figure, &r.mine, &r.base, &r.ratio, &r.target, &r.met};
    line(c);
  }
}

void describe_machine(void) {
  std::string model = "unknown processor";
  if (FILE *f = fopen("/proc/cpuinfo", "re")) {
    char line[256];
    while (fgets(line, sizeof line, f) != nullptr) {
      if (strncmp(line, "model name", 10) == 0) {
        const char *colon = strchr(line, ':');
        // Skips the colon and the space after it. If no line starts with "model name", the text
        // set above stays.
        if (colon != nullptr) model = colon + 2;
        // Cuts the newline that fgets keeps. For a name of blanks only, find_last_not_of gives
        // npos, npos + 1 is 0, and the whole string is erased.
        model.erase(model.find_last_not_of("\n ") + 1);
        break;
      }
    }
    fclose(f);
  }
  utsname u;
  uname(&u);
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  printf("Machine: %s, %ld processors, Linux %s, load average %.2f at start\n", model.c_str(),
         sysconf(_SC_NPROCESSORS_ONLN), u.release, load[0]);
}

// ---- the figures

// Alternates the programs within each round, swapping the order every
// other round so neither always runs first.
template <typename F>
void alternate(int rounds, size_t programs, F run) {
  for (int r = 0; r < rounds; r++) {
    // Three programs run as 0 1 2, then 2 1 0, then 0 1 2. run gets the program's own index, not
    // its place in the order, and gets each index once per round. Callers that push one value per
    // call into slot i can therefore compare the k-th entries of two slots as results of the same
    // round.
    for (size_t i = 0; i < programs; i++) run(r % 2 == 0 ? i : programs - 1 - i);
  }
}

// One entry per round in each vector: decimal MB/s, percent of the sent bytes that arrived, frames
// dropped at the socket, the buffer size in bytes and the peak resident size in KiB.
struct BurstSet {
  std::vector<double> mbps, share, drops, rcvbuf, hwm;
};

void bursts(const Peer *peer, const Settings &s, int frames, std::vector<Program> progs,
            std::vector<BurstSet> *out) {
  // Starts from empty sets, one per program and in the same order, so the caller finds the results
  // of progs[i] in out[i].
  out->assign(progs.size(), BurstSet());
  alternate(s.rounds, progs.size(), [&](size_t i) {
    std::string why;
    BurstResult r = run_burst(peer, progs[i], frames, &why);
    if (!r.ok) fail(progs[i].label + ": " + why);
    BurstSet &b = (*out)[i];
    b.mbps.push_back(static_cast<double>(r.arrived_bytes) / r.seconds / 1e6);
    b.share.push_back(100.0 * static_cast<double>(r.arrived_bytes) /
                      static_cast<double>(r.sent_bytes));
    // Unknown counters become NAN rather than 0, which would read as a burst without drops.
    b.drops.push_back(r.sock.known ? static_cast<double>(r.sock.drops) : NAN);
    b.rcvbuf.push_back(r.sock.known ? static_cast<double>(r.sock.rcvbuf) : NAN);
    b.hwm.push_back(static_cast<double>(r.hwm_kib));
    if (s.verbose)
      fprintf(stderr, "burst %d %-28s %7.1f MB/s %6.1f %% drops %u\n", frames,
              progs[i].label.c_str(), b.mbps.back(), b.share.back(), r.sock.drops);
  });
}

// The lowest value, which is the worst one for a share that should be high. For drops, where high
// is bad, burst_figures asks for the 100th percentile instead.
double worst(const std::vector<double> &v) { return percentile(v, 0); }

// Rounds of 100, 98.5 and 100 percent give "100.0 % (98.5)": the median hides the bad round and
// the bracket shows it.
std::string share_text(const std::vector<double> &v) {
  return fmt(1, median(v)) + " %" + " (" + fmt(1, worst(v)) + ")";
}

void throughput_figures(const Peer *peer, const Settings &s) {
  Program progs[2] = {brantel(), baseline("out", GROWN)};
  std::vector<double> mbps[2], cpu_us[2], ratio, cpu_ratio;
  // Three times the usual number of rounds, so 15 pairs of runs with the default of 5.
  alternate(3 * s.rounds, 2, [&](size_t i) {
    std::string why;
    BurstResult r = run_drain(peer, progs[i], s.queued_burst, &why);
    if (!r.ok) fail(progs[i].label + ": " + why);
    // Rates are comparable only when both programs delivered the whole burst. A run with losses
    // would have done less work, so it ends the benchmark instead of entering the medians.
    if (r.arrived_bytes != r.sent_bytes)
      fail(progs[i].label + ": the queued burst lost frames; its buffer is too small");
    mbps[i].push_back(static_cast<double>(r.arrived_bytes) / r.seconds / 1e6);
    // Nanoseconds to microseconds, then per frame: 15,000,000 ns over 3,000 frames is 5.00 us.
    cpu_us[i].push_back(static_cast<double>(r.cpu_ns) / 1e3 / s.queued_burst);
    if (s.verbose)
      fprintf(stderr, "drain %d %-28s %7.1f MB/s %6.2f us/frame\n", s.queued_burst,
              progs[i].label.c_str(), mbps[i].back(), cpu_us[i].back());
  });
  // Each round's two runs are neighbours in time: compare them pairwise.
  for (size_t k = 0; k < mbps[0].size(); k++) {
    // The median of these ratios can differ from the ratio of the two medians printed beside it.
    // Rates of 100, 200, 300 against 200, 100, 150 give 0.5, 2 and 2, so the row shows 2.000
    // although the medians are 200 and 150.
    ratio.push_back(mbps[0][k] / mbps[1][k]);
    cpu_ratio.push_back(cpu_us[0][k] / cpu_us[1][k]);
  }
  // Wall-clock rates swing with the machine's load; the processor time the
  // program spends per frame does not, and bounds its rate on a busy machine.
  row("Output throughput, queued burst of " + std::to_string(s.queued_burst) +
          " frames, MB/s",
      fmt(1, median(mbps[0])), fmt(1, median(mbps[1])), fmt(3, median(ratio)), ">= 0.95",
      median(ratio) >= 0.95 ? "yes" : "no");
  double c = median(cpu_ratio);
  row("  processor time per frame, us", fmt(2, median(cpu_us[0])), fmt(2, median(cpu_us[1])),
      fmt(3, c), "<= 1.05", c <= 1.05 ? "yes" : "no");
}

void burst_figures(const Peer *peer, const Settings &s) {
  // The order matters to the loops below: entry 2k is brantel and 2k + 1 the baseline with the
  // same buffer, where k = 0 is the larger buffer and k = 1 the default one.
  std::vector<Program> progs = {brantel(), baseline("out", GROWN),
                                brantel(0, {KEEP_RCVBUF}), baseline("out", 0)};
  std::vector<BurstSet> lng, mib;
  bursts(peer, s, s.long_burst, progs, &lng);
  bursts(peer, s, s.mib_burst, progs, &mib);

  std::string n = std::to_string(s.long_burst);
  const char *bufname[2] = {"larger buffer", "default buffer"};
  for (int k = 0; k < 2; k++) {
    // For k = 1 this takes entries 2 and 3, the two programs on the default buffer.
    const BurstSet &m = lng[2 * k], &b = lng[2 * k + 1];
    std::string tag = std::string(" (") + bufname[k] + ")";
    ratio_row("Live burst of " + n + " frames, MB/s arrived" + tag, 1, median(m.mbps),
              median(b.mbps), "", nullptr);
    row("  share of bytes arrived, median (worst)" + tag, share_text(m.share),
        share_text(b.share));
    row("  socket drops, frames, median" + tag, fmt(0, median(m.drops)),
        fmt(0, median(b.drops)));
  }
  for (int k = 0; k < 2; k++) {
    const BurstSet &m = mib[2 * k], &b = mib[2 * k + 1];
    std::string tag = std::string(" (") + bufname[k] + ")";
    // Judged by the worst round, so a single round with a loss fails the target even when the
    // median is 100. When every byte arrived, the division gives exactly 100.0, so the comparison
    // needs no tolerance.
    bool none_lost = worst(m.share) >= 100.0;
    // Only the larger buffer has a target. The default-buffer row is there to show what the larger
    // one gains.
    row("1 MiB burst into a pipe, share arrived, median (worst)" + tag, share_text(m.share),
        share_text(b.share), "", k == 0 ? "no loss" : "",
        k == 0 ? (none_lost ? "yes" : "no") : "");
    row("  socket drops, frames, median (worst)" + tag,
        fmt(0, median(m.drops)) + " (" + fmt(0, percentile(m.drops, 100)) + ")",
        fmt(0, median(b.drops)) + " (" + fmt(0, percentile(b.drops, 100)) + ")");
    row("  effective receive buffer, bytes" + tag, fmt(0, median(m.rcvbuf)),
        fmt(0, median(b.rcvbuf)));
  }
  // Taken from the long bursts with the larger buffer; the other two programs' peaks are collected
  // but not shown.
  ratio_row("Peak resident size after a burst, KiB", 0, median(lng[0].hwm),
            median(lng[1].hwm), "", nullptr);
}

void latency_figures(const Peer *peers[2], const Settings &s) {
  // One entry per direction. Both runners have the same signature, so the loop below can treat
  // them alike; what differs is the baseline's mode, "out" or "key".
  struct Dir {
    const char *name;
    Program base;
    bool (*run)(const Peer *[2], const Program[2], int, std::vector<double>[2],
                std::string *);
  } dirs[2] = {{"Output latency", baseline("out", GROWN, 1), run_output_latency},
               {"Keystroke latency", baseline("key", GROWN, 1), run_key_latency}};
  for (const Dir &d : dirs) {
    Program progs[2] = {brantel(0), d.base};
    std::vector<double> med[2], p99[2], med_ratio, p99_ratio;
    // A plain loop rather than alternate(), because one call to run gets both programs and both
    // peers and fills both sample sets. brantel is on link 0 and the baseline on link 1, matching
    // peers[0] and peers[1].
    for (int r = 0; r < s.rounds; r++) {
      std::vector<double> us[2];
      std::string why;
      if (!d.run(peers, progs, s.latency_samples, us, &why)) fail(why);
      for (int i = 0; i < 2; i++) {
        med[i].push_back(median(us[i]));
        p99[i].push_back(percentile(us[i], 99));
        if (s.verbose)
          fprintf(stderr, "%s %-20s median %7.1f us p99 %8.1f us\n", d.name,
                  progs[i].label.c_str(), med[i].back(), p99[i].back());
      }
      // Both values come from the same call, so a change in load between rounds affects them
      // together and largely cancels in the ratio.
      med_ratio.push_back(med[0].back() / med[1].back());
      p99_ratio.push_back(p99[0].back() / p99[1].back());
    }
    double r = median(med_ratio);
    row(std::string(d.name) + ", median, us", fmt(1, median(med[0])), fmt(1, median(med[1])),
        fmt(3, r), "<= 1.05", r <= 1.05 ? "yes" : "no");
    // The tail is printed for information and has no target.
    row(std::string(d.name) + ", 99th percentile, us", fmt(1, median(p99[0])),
        fmt(1, median(p99[1])), fmt(3, median(p99_ratio)));
  }
}

void idle_figures(const Settings &s) {
  IdleResult mine, base;
  std::string why;
  // Both programs go into one run of idle_ms, each on its own link, and each gets its own result.
  if (!run_idle(brantel(0), baseline("out", GROWN, 1), s.idle_ms, &mine, &base, &why))
    fail(why);
  std::string secs = fmt(0, s.idle_ms / 1000.0);
  // The target is exactly zero and is tested on the raw count, not on the printed text: 400 ns of
  // processor time prints as 0 us and still gives "no".
  auto zero = [](uint64_t v) { return v == 0 ? "yes" : "no"; };
  row("Idle processor time over " + secs + " s, us", fmt(0, static_cast<double>(mine.cpu_ns) / 1e3),
      fmt(0, static_cast<double>(base.cpu_ns) / 1e3), "", "0", zero(mine.cpu_ns));
  row("Idle wake-ups over " + secs + " s (context switches)",
      std::to_string(mine.ctxt_switches), std::to_string(base.ctxt_switches), "", "0",
      zero(mine.ctxt_switches));
}

void startup_figures(const Peer *peers[2], const Settings &s) {
  Program progs[2] = {brantel(0), baseline("start", 0, 1)};
  std::vector<double> ms[2];
  alternate(s.startup_samples, 2, [&](size_t i) {
    double v = 0;
    std::string why;
    // progs[0] is on link 0 and progs[1] on link 1, so the same index picks the matching peer.
    // Changing the link of either program means changing this too.
    if (!run_startup(peers[i], progs[i], &v, &why)) fail(why);
    ms[i].push_back(v);
  });
  // One sample per program and round of alternate(), and the ratio is that of the two medians.
  ratio_row("Start-up, fork to first window-size frame, ms", 2, median(ms[0]), median(ms[1]),
            "<= 1.15", [](double r) { return r <= 1.15; });

  // The usage text: the whole run of `brantel -h` against /bin/true, the
  // least any program costs to start and end.
  const std::vector<std::string> runs[2] = {{brantel_path, "-h"}, {"/bin/true"}};
  std::vector<double> run_ms[2];
  alternate(s.help_samples, 2, [&](size_t i) {
    double v = program_run_ms(runs[i]);
    // program_run_ms reports failure as a negative time. Such a value must not enter the median,
    // where it would pass for a very fast run.
    if (v < 0) fail(runs[i][0] + " did not exit with status 0");
    run_ms[i].push_back(v);
  });
  ratio_row("brantel -h, spawn to exit, ms (baseline: /bin/true)", 3, median(run_ms[0]),
            median(run_ms[1]), "<= 1.2", [](double r) { return r <= 1.2; });
}

// A live burst into a terminal rather than a pipe: a terminal takes output
// more slowly and in smaller pieces.
void pty_burst_figures(const Peer *peer, const Settings &s) {
  std::vector<double> mbps[2], share[2];
  Program progs[2] = {brantel(), baseline("out", GROWN)};
  alternate(s.rounds, 2, [&](size_t i) {
    std::string why;
    // The same burst as the long one in burst_figures, but with the last argument set so that the
    // program writes to a pty. Only the larger buffer is measured here.
    BurstResult r = run_burst(peer, progs[i], s.long_burst, &why, true);
    if (!r.ok) fail(progs[i].label + ": " + why);
    mbps[i].push_back(static_cast<double>(r.arrived_bytes) / r.seconds / 1e6);
    share[i].push_back(100.0 * static_cast<double>(r.arrived_bytes) /
                       static_cast<double>(r.sent_bytes));
    if (s.verbose)
      fprintf(stderr, "pty burst %-20s %7.1f MB/s %6.1f %%\n", progs[i].label.c_str(),
              mbps[i].back(), share[i].back());
  });
  std::string n = std::to_string(s.long_burst);
  ratio_row("Live burst of " + n + " frames into a pty, MB/s arrived", 1, median(mbps[0]),
            median(mbps[1]), "", nullptr);
  row("  share of bytes arrived, median (worst)", share_text(share[0]), share_text(share[1]));
}

#ifdef BENCH_SERVER
// brantel behind brantel-server against the same `cat` on a local pty, and
// against what a user would pick instead: socat relaying a pty over TCP
// (when installed) and ssh (not set up by the driver).
void e2e_figures(const Settings &s) {
  std::string why;
  // Both files are written before any timing starts, so creating them costs no measured run
  // anything. They are removed at the end of this function, or by fail().
  if (!e2e_write_stream(s.e2e_zeros, &why) || !e2e_write_stream(s.stall_zeros, &why))
    fail("stream file: " + why);
  const bool socat = socat_installed();
  std::vector<double> mine, local, ratio, relay, relay_ratio;
  std::vector<double> hwm, after, relay_hwm, relay_after;
  int whole = 0, relay_whole = 0, rounds = s.rounds;
  uint64_t dropped = 0;  // frames the kernel dropped for brantel, all rounds
  uint64_t want = 0, hash = 0;
  // want is the number of bytes a whole run delivers and is used for the labels. The hash comes
  // with it, but the comparison itself reaches this function as the intact flag of each result.
  e2e_expected(s.e2e_zeros, &want, &hash);
  const size_t kinds = socat ? 3 : 2;
  for (int r = 0; r < rounds; r++) {
    E2eResult b, l, x;
    for (size_t k = 0; k < kinds; k++) {
      // Kind 0 is brantel, 1 the local pty and 2 socat. Socat has to stay last: without it kinds
      // is 2 and index 2 is never reached. Even rounds go 0 1 2, odd rounds 2 1 0.
      const size_t kind = r % 2 == 0 ? k : kinds - 1 - k;
      bool ok = kind == 0   ? run_e2e_brantel(brantel_path, server_path, s.e2e_zeros, 0, &b, &why)
                : kind == 1 ? run_e2e_local(s.e2e_zeros, &l, &why)
                            : run_e2e_socat(s.e2e_zeros, &x, &why);
      if (!ok) fail("end to end: " + why);
    }
    // The local run is the reference, so a wrong result there ends the benchmark. Damage on the
    // way through brantel or socat is only counted, and for brantel it shows as a missed target
    // below.
    if (!l.intact) fail("the local pty run did not give the expected bytes");
    // intact counts as 0 or 1, so this is the number of perfect rounds.
    whole += b.intact;
    dropped += b.client_sock.drops;
    mine.push_back(static_cast<double>(b.bytes) / b.seconds / 1e6);
    local.push_back(static_cast<double>(l.bytes) / l.seconds / 1e6);
    // Each round's rate is divided by the local rate of the same round, before medians are taken.
    ratio.push_back(mine.back() / local.back());
    hwm.push_back(static_cast<double>(b.client_hwm_kib));
    after.push_back(static_cast<double>(b.client_after_kib));
    // Without socat its result stays empty; dividing by its rate would put meaningless numbers
    // into the ratios.
    if (socat) {
      relay_whole += x.intact;
      relay.push_back(static_cast<double>(x.bytes) / x.seconds / 1e6);
      relay_ratio.push_back(mine.back() / relay.back());
      relay_hwm.push_back(static_cast<double>(x.client_hwm_kib));
      relay_after.push_back(static_cast<double>(x.client_after_kib));
    }
    // The socat part of the message is built in a temporary string. Its c_str() is valid until the
    // fprintf call ends, so it must stay inside that call.
    if (s.verbose)
      fprintf(stderr,
              "e2e brantel %llu of %llu bytes %s, %.1f MB/s (%.2f s; brantel %.2f s, server "
              "%.2f s of processor; peak %ld KiB, %ld KiB after; %u frames dropped by the "
              "kernel); local %.1f MB/s%s\n",
              static_cast<unsigned long long>(b.bytes), static_cast<unsigned long long>(want),
              b.intact ? "intact" : "NOT intact", mine.back(), b.seconds,
              static_cast<double>(b.client_cpu_ns) / 1e9,
              static_cast<double>(b.server_cpu_ns) / 1e9, b.client_hwm_kib,
              b.client_after_kib, b.client_sock.drops, local.back(),
              socat ? ("; socat " + fmt(1, relay.back()) + " MB/s " +
                       (x.intact ? "intact" : "NOT intact") + ", peak " +
                       std::to_string(x.client_hwm_kib) + " KiB, " +
                       std::to_string(x.client_after_kib) + " KiB after")
                          .c_str()
                    : "");
  }
  const std::string mb = fmt(0, static_cast<double>(want) / 1e6);
  row("End to end through brantel-server, " + mb + " MB, MB/s (baseline: cat on a local pty)",
      fmt(1, median(mine)), fmt(1, median(local)), fmt(3, median(ratio)), ">= 0.8",
      median(ratio) >= 0.8 ? "yes" : "no");
  row("  rounds arrived whole and intact", std::to_string(whole) + " of " + std::to_string(rounds),
      "", "", "all", whole == rounds ? "yes" : "no");
  row("  frames the kernel dropped for brantel (full receive queue), all rounds",
      std::to_string(dropped), "");
  const std::string no_socat = "not measured: socat is not installed";
  // ssh is not measured here in either case. The text tells the reader whether sshd is missing or
  // just not used by these rows.
  const std::string no_ssh = access("/usr/sbin/sshd", X_OK) == 0
                                 ? "not measured: the driver does not set up ssh"
                                 : "not measured: no sshd installed";
  const double h = median(hwm), a = median(after);
  // KiB to decimal MB, the unit of the targets. The 12 MB limit lies between 11,718 KiB, which is
  // 11.999 MB and passes, and 11,719 KiB, which is just above 12 MB and fails.
  const double h_mb = h * 1024 / 1e6, a_mb = a * 1024 / 1e6;
  // The targets for memory are absolute, so they are judged with or without socat. Only the
  // baseline and ratio cells depend on it.
  if (socat) {
    row("Same stream, MB/s (baseline: socat relaying a pty over TCP)", fmt(1, median(mine)),
        fmt(1, median(relay)), fmt(3, median(relay_ratio)));
    row("  socat rounds arrived whole and intact",
        std::to_string(relay_whole) + " of " + std::to_string(rounds), "");
    row("Client peak resident size over the stream, MB (baseline: socat)", fmt(1, h_mb),
        fmt(1, median(relay_hwm) * 1024 / 1e6), fmt(3, h / median(relay_hwm)), "<= 12 MB",
        h_mb <= 12 ? "yes" : "no");
    row("Client resident size " + fmt(0, E2E_SETTLE_MS / 1000.0) +
            " s after the stream, MB (baseline: socat)",
        fmt(1, a_mb), fmt(1, median(relay_after) * 1024 / 1e6),
        fmt(3, a / median(relay_after)), "<= 5 MB", a_mb <= 5 ? "yes" : "no");
  } else {
    row("Same stream against socat relaying a pty over TCP", no_socat, "");
    row("Client peak resident size over the stream, MB", fmt(1, h_mb), no_socat, "", "<= 12 MB",
        h_mb <= 12 ? "yes" : "no");
    row("Client resident size " + fmt(0, E2E_SETTLE_MS / 1000.0) + " s after the stream, MB",
        fmt(1, a_mb), no_socat, "", "<= 5 MB", a_mb <= 5 ? "yes" : "no");
  }
  row("Same stream and client memory against ssh", no_ssh, "");

  // Keystroke echo through the server against socat, alternating.
  std::vector<double> echo_med[2], echo_p99[2], echo_ratio;
  // Runs no round when socat is missing. The vectors then stay empty, and the rows that read them
  // are behind the same test.
  for (int r = 0; r < s.rounds && socat; r++) {
    std::vector<double> us[2];
    for (int k = 0; k < 2; k++) {
      // Whichever kind runs first, us[0] gets brantel's samples and us[1] socat's.
      const int kind = r % 2 == 0 ? k : 1 - k;
      bool ok = kind == 0 ? run_echo_brantel(brantel_path, server_path, s.echo_samples, &us[0], &why)
                          : run_echo_socat(s.echo_samples, &us[1], &why);
      if (!ok) fail("echo: " + why);
    }
    for (int k = 0; k < 2; k++) {
      echo_med[k].push_back(median(us[k]));
      echo_p99[k].push_back(percentile(us[k], 99));
    }
    echo_ratio.push_back(echo_med[0].back() / echo_med[1].back());
    if (s.verbose)
      fprintf(stderr, "echo brantel median %.1f us, socat %.1f us\n", echo_med[0].back(),
              echo_med[1].back());
  }
  if (socat) {
    row("Keystroke echo through the server, median, us (baseline: socat)",
        fmt(1, median(echo_med[0])), fmt(1, median(echo_med[1])), fmt(3, median(echo_ratio)));
    // No ratio per round is kept for the tail, so this one is the ratio of the two medians.
    row("  99th percentile, us", fmt(1, median(echo_p99[0])), fmt(1, median(echo_p99[1])),
        fmt(3, median(echo_p99[0]) / median(echo_p99[1])));
  } else {
    row("Keystroke echo through the server against socat", no_socat, "");
  }
  row("Keystroke echo against ssh", no_ssh, "");

  // A single run, with the stall time where the runs above pass 0. It checks that nothing is lost
  // while the terminal does not read, so it needs no baseline and no median.
  E2eResult st;
  if (!run_e2e_brantel(brantel_path, server_path, s.stall_zeros, s.stall_ms, &st, &why))
    fail("stall: " + why);
  // Overwrites want with the size of the stall stream. The text for the main stream was made from
  // the old value before this.
  e2e_expected(s.stall_zeros, &want, &hash);
  row("Terminal stalled " + fmt(0, s.stall_ms / 1000.0) + " s while the server sends " +
          fmt(0, static_cast<double>(want) / 1e6) + " MB: bytes arrived intact",
      std::to_string(st.bytes) + (st.intact ? " (all)" : " (NOT all)"), "", "", "no loss",
      st.intact ? "yes" : "no");
  e2e_remove_streams();
}

// Lowest, median and highest value with three decimals, for example "0.912 / 0.987 / 1.034".
std::string spread(const std::vector<double> &v) {
  return fmt(3, percentile(v, 0)) + " / " + fmt(3, median(v)) + " / " + fmt(3, percentile(v, 100));
}

// The last two processors the driver may use, or none when it has fewer.
bool two_processors(cpu_set_t *two) {
  cpu_set_t mine;
  CPU_ZERO(two);
  if (sched_getaffinity(0, sizeof mine, &mine) != 0) return false;
  int taken = 0;
  // Goes down from the highest number and takes only processors in the driver's own mask. If it
  // may use 0 to 3, the result is 3 and 2. With a single one, *two holds that one and the function
  // returns false, so the caller must check before using the set.
  for (int c = CPU_SETSIZE - 1; c >= 0 && taken < 2; c--)
    if (CPU_ISSET(c, &mine)) {
      CPU_SET(c, two);
      taken++;
    }
  return taken == 2;
}

// Many consoles streaming at once, every kind of server in turn in each
// round: brantel-server with one brantel per console against as many ssh
// sessions, socat pairs and bare relay pairs; unpinned, then with every
// program of the row (and the driver's readers) on two processors.
void many_streams_figures(const Settings &s, SshSetup *sshd) {
  std::string why;
  if (!e2e_write_stream(s.mixed_zeros, &why)) fail("stream file: " + why);
  const int n = s.many_streams;
  const std::string count = std::to_string(n);
  // Indexed by StreamsKind, like the array f below. The order here must follow the values of that
  // enum.
  const char *names[4] = {"brantel", "ssh", "socat", "relay"};
  std::vector<StreamsKind> kinds = {STREAMS_BRANTEL, STREAMS_RELAY};
  // A null sshd means no ssh, and the ssh runs are then left out. brantel and the relay are always
  // present, so the rows below have a baseline whatever is installed.
  if (sshd != nullptr) kinds.insert(kinds.begin() + 1, STREAMS_SSH);
  if (socat_installed()) kinds.push_back(STREAMS_SOCAT);
  uint64_t want = 0, hash = 0;
  e2e_expected(s.mixed_zeros, &want, &hash);
  const std::string mb = fmt(0, static_cast<double>(want) / 1e6);
  cpu_set_t all, two;
  // Saved so that the driver, and sshd if there is one, can be given all these processors back at
  // the end.
  if (sched_getaffinity(0, sizeof all, &all) != 0) fail("sched_getaffinity");
  for (int pinned = 0; pinned < 2; pinned++) {
    if (pinned) {
      // With too few processors only the pinned pass is dropped. The break still leads to the
      // restoring call after the loop.
      if (!two_processors(&two)) {
        row(count + " streams pinned to 2 processors", "not measured: fewer than 2 processors", "");
        break;
      }
      // Processes started from here on inherit the driver's mask. sshd has been running since
      // before, so its mask has to be set separately.
      if (sched_setaffinity(0, sizeof two, &two) != 0 ||
          (sshd != nullptr && !ssh_pin(sshd, &two)))
        fail("sched_setaffinity");
    }
    // Per kind: the aggregate, the slowest and fastest console, processor
    // time per MB of the clients and of the server, per round.
    struct Figures {
      std::vector<double> agg, slow, fast, client_ms, server_ms;
      int whole = 0;
    } f[4];
    // kinds has two to four entries, and their order is reversed every other round. i is a place
    // in kinds, not a StreamsKind, which is why it is looked up first.
    alternate(s.rounds, kinds.size(), [&](size_t i) {
      const StreamsKind k = kinds[i];
      StreamsResult st;
      if (!run_streams_of(k, brantel_path, server_path, sshd, s.mixed_zeros, n, &st, &why))
        fail(std::string(names[k]) + " streams: " + why);
      const double mbytes = static_cast<double>(st.bytes) / 1e6;
      f[k].agg.push_back(mbytes / st.seconds);
      f[k].slow.push_back(percentile(st.console_mbps, 0));
      f[k].fast.push_back(percentile(st.console_mbps, 100));
      // Nanoseconds to milliseconds, per decimal MB delivered to all consoles together:
      // 320,000,000 ns for 256 MB is 1.25 ms per MB.
      f[k].client_ms.push_back(static_cast<double>(st.client_cpu_ns) / 1e6 / mbytes);
      f[k].server_ms.push_back(static_cast<double>(st.server_cpu_ns) / 1e6 / mbytes);
      // A round counts only when all n consoles are intact; 15 of 16 adds nothing.
      f[k].whole += st.intact == n;
      if (s.verbose)
        fprintf(stderr, "%s streams%s, %s: %.1f MB/s in all, consoles %.1f to %.1f MB/s, "
                "%d of %d intact; processor per MB: clients %.2f ms, server %.2f ms\n",
                count.c_str(), pinned ? " on 2 processors" : "", names[k], f[k].agg.back(),
                f[k].slow.back(), f[k].fast.back(), st.intact, n, f[k].client_ms.back(),
                f[k].server_ms.back());
    });
    const Figures &b = f[STREAMS_BRANTEL];
    const std::string where = pinned ? ", all on 2 processors" : ", unpinned";
    // Divides round by round, so that load during one round affects both sides of its ratio. It
    // stops at the shorter vector.
    auto per_round = [&](const std::vector<double> &mine, const std::vector<double> &base) {
      std::vector<double> r;
      for (size_t k = 0; k < mine.size() && k < base.size(); k++) r.push_back(mine[k] / base[k]);
      return r;
    };
    for (StreamsKind k : kinds) {
      if (k == STREAMS_BRANTEL) continue;
      const std::vector<double> r = per_round(b.agg, f[k].agg);
      // ssh has a target in both passes, 1.0 or more. The bare relay has one of 0.8 only when
      // nothing is pinned. The socat rows and the pinned relay rows are for information.
      const bool targeted = k == STREAMS_SSH || (k == STREAMS_RELAY && !pinned);
      const double goal = k == STREAMS_SSH ? 1.0 : 0.8;
      const std::string base = k == STREAMS_SSH   ? count + " ssh sessions"
                               : k == STREAMS_SOCAT ? count + " socat pairs"
                                                    : count + " bare relay pairs";
      row(count + " streams of " + mb + " MB at once" + where + ", aggregate MB/s (baseline: " +
              base + ")",
          fmt(1, median(b.agg)), fmt(1, median(f[k].agg)), fmt(3, median(r)),
          targeted ? ">= " + fmt(1, goal) : "",
          targeted ? (median(r) >= goal ? "yes" : "no") : "");
      row("  per-round ratios, min / median / max", spread(r), "");
    }
    // The detail rows compare with one other kind: ssh if it was measured, otherwise the relay,
    // which is always in kinds.
    const StreamsKind other = sshd != nullptr ? STREAMS_SSH : STREAMS_RELAY;
    const std::string other_name = names[other];
    row("  slowest / fastest console, MB/s (baseline: " + other_name + ")",
        fmt(1, median(b.slow)) + " / " + fmt(1, median(b.fast)),
        fmt(1, median(f[other].slow)) + " / " + fmt(1, median(f[other].fast)));
    const std::vector<double> cr = per_round(b.client_ms, f[other].client_ms);
    row("  clients' processor time per MB, ms (baseline: " + other_name + ")",
        fmt(2, median(b.client_ms)), fmt(2, median(f[other].client_ms)), fmt(3, median(cr)),
        other == STREAMS_SSH ? "<= 1.2" : "",
        other == STREAMS_SSH ? (median(cr) <= 1.2 ? "yes" : "no") : "");
    const std::vector<double> sr = per_round(b.server_ms, f[other].server_ms);
    row("  server's processor time per MB, ms (baseline: " + other_name + ")",
        fmt(2, median(b.server_ms)), fmt(2, median(f[other].server_ms)), fmt(3, median(sr)));
    // When ssh is the baseline of the rows above, the relay's processor times would not appear
    // anywhere. When the relay is the baseline they are already there.
    if (other == STREAMS_SSH)
      row("  relay pairs' processor time per MB, clients / server, ms",
          fmt(2, median(f[STREAMS_RELAY].client_ms)) + " / " +
              fmt(2, median(f[STREAMS_RELAY].server_ms)),
          "");
    // Joins the other kinds into one cell, such as "ssh: 5 of 5; relay: 4 of 5". Only brantel's
    // own count decides whether the target is met.
    std::string others;
    for (StreamsKind k : kinds)
      if (k != STREAMS_BRANTEL)
        others += std::string(others.empty() ? "" : "; ") + names[k] + ": " +
                  std::to_string(f[k].whole) + " of " + std::to_string(s.rounds);
    row("  rounds with all " + count + " whole and intact",
        std::to_string(b.whole) + " of " + std::to_string(s.rounds), others, "", "all",
        b.whole == s.rounds ? "yes" : "no");
  }
  // Undoes the pinning, so that figures measured later have the full set again. After an unpinned
  // pass only, it changes nothing.
  if (sched_setaffinity(0, sizeof all, &all) != 0 || (sshd != nullptr && !ssh_pin(sshd, &all)))
    fail("sched_setaffinity");
}

// --streams: only the row of many streams, with an sshd of its own.
void streams_only_figures(const Settings &s) {
  std::string why;
  SshSetup sshd;
  const bool ssh = ssh_installed();
  if (ssh && !ssh_start(&sshd, &why)) fail("sshd: " + why);
  // A null pointer tells the row to leave ssh out, since sshd was not started in that case.
  many_streams_figures(s, ssh ? &sshd : nullptr);
  if (ssh) ssh_stop(&sshd);
  e2e_remove_streams();
}

// Several consoles of one server at once, their clients on one host: the
// echo on one console while another streams, against the same echo alone
// and against ssh; the echo client's costs per key with and without its
// neighbour's stream; four streams at once against one alone and against
// four ssh sessions.
void mixed_figures(const Settings &s) {
  std::string why;
  // Two sizes are needed: the longer stream runs beside the echo, the shorter one is for several
  // streams at once.
  if (!e2e_write_stream(s.mixed_zeros, &why) || !e2e_write_stream(s.streams_zeros, &why))
    fail("stream file: " + why);
  const bool ssh = ssh_installed();
  SshSetup sshd;
  if (ssh && !ssh_start(&sshd, &why)) fail("sshd: " + why);
  const std::string no_ssh = "not measured: no sshd installed";
  std::vector<double> loud, quiet, ratio, cpu_loud, cpu_quiet, cpu_ratio, fr_loud, fr_quiet,
      fr_ratio, ssh_loud, ssh_ratio;
  int intact = 0, within = 0, ssh_intact = 0;
  for (int r = 0; r < s.rounds; r++) {
    MixedEchoResult m, x;
    for (int k = 0; k < (ssh ? 2 : 1); k++) {
      const bool mine = (k == 0) == (r % 2 == 0);
      if (mine && !run_mixed_echo(brantel_path, server_path, s.mixed_zeros, s.mixed_samples, &m,
                                  &why))
        fail("mixed echo: " + why);
      if (!mine && !run_mixed_echo_ssh(&sshd, s.mixed_zeros, s.mixed_samples, &x, &why))
        fail("mixed echo through ssh: " + why);
    }
    loud.push_back(median(m.loud_us));
    quiet.push_back(median(m.quiet_us));
    // Both medians come from one call to run_mixed_echo, so the echo with and without the stream
    // is compared under the same server run and nearly the same load.
    ratio.push_back(loud.back() / quiet.back());
    cpu_loud.push_back(m.loud_cpu_us);
    cpu_quiet.push_back(m.quiet_cpu_us);
    cpu_ratio.push_back(m.loud_cpu_us / m.quiet_cpu_us);
    fr_loud.push_back(m.loud_frames);
    fr_quiet.push_back(m.quiet_frames);
    fr_ratio.push_back(m.loud_frames / m.quiet_frames);
    // Both flags add 0 or 1. within counts the rounds where the stream was still running at the
    // last sample. Otherwise some "loud" samples would have been taken in silence.
    intact += m.stream_intact;
    within += m.stream_running_at_end;
    if (ssh) {
      ssh_loud.push_back(median(x.loud_us));
      ssh_ratio.push_back(loud.back() / ssh_loud.back());
      ssh_intact += x.stream_intact;
    }
    if (s.verbose)
      fprintf(stderr,
              "mixed echo round %d: %.1f us with the stream, %.1f us without; echo client "
              "%.1f / %.1f us cpu and %.2f / %.2f frames per key; stream %.1f MB/s %s%s%s\n",
              r, loud.back(), quiet.back(), m.loud_cpu_us, m.quiet_cpu_us, m.loud_frames,
              m.quiet_frames, m.stream_mbps, m.stream_intact ? "intact" : "NOT intact",
              m.stream_running_at_end ? "" : " (ended before the last sample)",
              ssh ? ("; ssh " + fmt(1, median(x.loud_us)) + " us with its stream (" +
                     fmt(1, x.stream_mbps) + " MB/s), " + fmt(1, median(x.quiet_us)) +
                     " us without")
                        .c_str()
                  : "");
  }
  row("Echo on console 1 while console 0 streams to a neighbour, median us (baseline: no "
      "stream)",
      fmt(1, median(loud)), fmt(1, median(quiet)), fmt(3, median(ratio)));
  if (ssh) {
    // The median of the ratios of each round, not the ratio of the two medians shown in the row.
    const double r = median(ssh_ratio);
    row("Echo while another console streams, median us (baseline: ssh, one session streaming, "
        "one echoing)",
        fmt(1, median(loud)), fmt(1, median(ssh_loud)), fmt(3, r), "<= 1.0",
        r <= 1.0 ? "yes" : "no");
    row("  per-round ratios to ssh, min / median / max",
        fmt(3, percentile(ssh_ratio, 0)) + " / " + fmt(3, r) + " / " +
            fmt(3, percentile(ssh_ratio, 100)),
        "");
  } else {
    // The row stays in the table with its target but with an empty met cell, so a missing ssh
    // reads as not judged rather than as passed or failed.
    row("Echo while another console streams, against ssh", no_ssh, "", "", "<= 1.0");
  }
  row("  echo client's frames taken per key (PACKET_STATISTICS), with the stream (baseline: "
      "without)",
      fmt(2, median(fr_loud)), fmt(2, median(fr_quiet)), fmt(3, median(fr_ratio)), "<= 1.1",
      median(fr_ratio) <= 1.1 ? "yes" : "no");
  row("  echo client's processor time per key, us, with the stream (baseline: without)",
      fmt(1, median(cpu_loud)), fmt(1, median(cpu_quiet)), fmt(3, median(cpu_ratio)), "<= 1.5",
      median(cpu_ratio) <= 1.5 ? "yes" : "no");
  // Only the intact count decides "met". How many rounds had all samples within the stream is
  // shown beside it but not judged.
  row("  neighbour's stream arrived whole and intact; samples all within it",
      std::to_string(intact) + " of " + std::to_string(s.rounds) + "; " +
          std::to_string(within) + " of " + std::to_string(s.rounds),
      ssh ? "ssh: " + std::to_string(ssh_intact) + " of " + std::to_string(s.rounds) : "", "",
      "all", intact == s.rounds ? "yes" : "no");

  // Four streams at once, one alone, four through ssh: alternating.
  std::vector<double> agg, one, via_ssh, agg_ratio, ssh_agg_ratio, cpu4, cpu1, cpu_ssh;
  int all_intact = 0, ssh_all_intact = 0;
  uint64_t want = 0, hash = 0;
  e2e_expected(s.streams_zeros, &want, &hash);
  // Index 0 is four streams through brantel, 1 a single one and 2 four through ssh. ssh comes last
  // so that leaving it out only lowers the count.
  const size_t kinds = ssh ? 3 : 2;
  alternate(s.rounds, kinds, [&](size_t i) {
    StreamsResult st;
    const int count = i == 1 ? 1 : 4;
    const bool ok = i == 2 ? run_streams_ssh(&sshd, s.streams_zeros, count, &st, &why)
                           : run_streams(brantel_path, server_path, s.streams_zeros, count, &st,
                                         &why);
    if (!ok) fail("streams: " + why);
    const double mbps = static_cast<double>(st.bytes) / st.seconds / 1e6;
    // Processor time per MB rather than in total, because four streams deliver four times the
    // bytes of one and the totals could not be compared.
    const double cpu_ms_per_mb =
        static_cast<double>(st.client_cpu_ns) / 1e6 / (static_cast<double>(st.bytes) / 1e6);
    (i == 0 ? agg : i == 1 ? one : via_ssh).push_back(mbps);
    (i == 0 ? cpu4 : i == 1 ? cpu1 : cpu_ssh).push_back(cpu_ms_per_mb);
    // All four must be intact for the round to count. Index 1 runs one stream and has no count of
    // its own.
    if (i == 0) all_intact += st.intact == 4;
    if (i == 2) ssh_all_intact += st.intact == 4;
    if (s.verbose)
      fprintf(stderr, "%s, %d stream%s: %.1f MB/s in all, %d of %d intact, clients %.2f ms of "
              "processor per MB, server %.2f s\n",
              i == 2 ? "ssh" : "brantel", count, count == 1 ? "" : "s", mbps, st.intact, count,
              cpu_ms_per_mb, static_cast<double>(st.server_cpu_ns) / 1e9);
  });
  // alternate() runs each index once per round, so entry k of agg, one and via_ssh belongs to
  // round k. via_ssh is empty without ssh and must not be read then.
  for (size_t k = 0; k < agg.size(); k++) {
    agg_ratio.push_back(agg[k] / one[k]);
    if (ssh) ssh_agg_ratio.push_back(agg[k] / via_ssh[k]);
  }
  const std::string mb = fmt(0, static_cast<double>(want) / 1e6);
  if (ssh) {
    const double r = median(ssh_agg_ratio);
    row("Four streams of " + mb + " MB at once, aggregate MB/s (baseline: four ssh sessions)",
        fmt(1, median(agg)), fmt(1, median(via_ssh)), fmt(3, r), ">= 1.0",
        r >= 1.0 ? "yes" : "no");
  } else {
    row("Four streams at once against four ssh sessions", no_ssh, "", "", ">= 1.0");
  }
  row("Four streams of " + mb + " MB at once, aggregate MB/s (baseline: one stream alone)",
      fmt(1, median(agg)), fmt(1, median(one)), fmt(3, median(agg_ratio)));
  row("  rounds with all four whole and intact",
      std::to_string(all_intact) + " of " + std::to_string(s.rounds),
      ssh ? "ssh: " + std::to_string(ssh_all_intact) + " of " + std::to_string(s.rounds) : "",
      "", "all", all_intact == s.rounds ? "yes" : "no");
  // This ratio is that of the two medians, unlike the aggregate rates above, whose ratios are
  // taken per round.
  row("  clients' processor time per MB delivered, ms (baseline: one stream)",
      fmt(2, median(cpu4)), fmt(2, median(cpu1)), fmt(3, median(cpu4) / median(cpu1)));
  if (ssh)
    row("  ssh clients' processor time per MB, four sessions, ms", fmt(2, median(cpu_ssh)), "");
  // Uses the sshd started at the top of this function, so ssh_stop must come after it. The stream
  // files are removed last, as it reads one of them too.
  many_streams_figures(s, ssh ? &sshd : nullptr);
  if (ssh) ssh_stop(&sshd);
  e2e_remove_streams();
}

// brantel-server with the driver's station: its cost per key must not grow
// with the consoles it offers, and a stream must leave in full frames.
void paste_figures(const Peer *peer);

// A server of 16 consoles with its workers (one per processor) against the
// same with one (-j 1, the single loop), alternately.
void server_start_figures(const Peer *peers[2], const Settings &s) {
  std::vector<double> ms[2];
  // Sums over all rounds, not medians. The target is zero, and a sum shows even one wake-up in one
  // round, which a median would hide.
  uint64_t wakeups[2] = {0, 0}, cpu_ns[2] = {0, 0};
  const int idle_ms = 1000;
  for (int r = 0; r < s.rounds; r++)
    for (int k = 0; k < 2; k++) {
      // Round 0 runs the workers first and then the single loop, round 1 the other way round. i =
      // 0 is always the server with its workers, whatever the order.
      const int i = (r + k) % 2;
      ServerStartResult st;
      std::string why;
      if (!run_server_start(peers[0], server_path,
                            i == 0 ? std::vector<std::string>{} : std::vector<std::string>{"-j1"},
                            idle_ms, &st, &why))
        fail("server start: " + why);
      ms[i].push_back(st.start_ms);
      wakeups[i] += st.idle_wakeups;
      cpu_ns[i] += st.idle_cpu_ns;
    }
  ratio_row("Server start-up, 16 consoles, spawn to first scan reply, ms (baseline: -j 1)", 3,
            median(ms[0]), median(ms[1]), "<= 1.1", [](double r) { return r <= 1.1; });
  // Each round idles for 1,000 ms, so 5 rounds give "5" seconds, the time that the sums below
  // cover.
  const std::string secs = std::to_string(s.rounds * idle_ms / 1000);
  row("  idle wake-ups over " + secs + " s, all threads (baseline: -j 1)", std::to_string(wakeups[0]),
      std::to_string(wakeups[1]), "", "0", wakeups[0] == 0 ? "yes" : "no");
  row("  idle processor time over " + secs + " s, us (baseline: -j 1)",
      fmt(0, static_cast<double>(cpu_ns[0]) / 1e3), fmt(0, static_cast<double>(cpu_ns[1]) / 1e3));
}

void server_figures(const Peer *peers[2], const Settings &s) {
  server_start_figures(peers, s);
  ServerEchoResult e;
  std::string why;
  // One call does all the rounds itself and returns one value per round. Index 0 holds the server
  // with 1 console and index 1 the one with 256.
  if (!run_server_echo(peers, server_path, s.rounds, s.server_echo_samples, &e, &why))
    fail("server echo: " + why);
  std::vector<double> ratio, cpu_ratio;
  for (size_t k = 0; k < e.median_us[0].size(); k++) {
    // 256 consoles over 1 console, so 1.0 means that the further consoles cost nothing per key.
    ratio.push_back(e.median_us[1][k] / e.median_us[0][k]);
    cpu_ratio.push_back(e.cpu_us_per_key[1][k] / e.cpu_us_per_key[0][k]);
    if (s.verbose)
      fprintf(stderr, "server echo round %zu: 256 consoles %.1f us (%.1f us cpu), 1 console "
              "%.1f us (%.1f us cpu)\n", k, e.median_us[1][k], e.cpu_us_per_key[1][k],
              e.median_us[0][k], e.cpu_us_per_key[0][k]);
  }
  double r = median(ratio);
  row("Server echo of a key, 256 consoles (baseline: 1 console), median, us",
      fmt(1, median(e.median_us[1])), fmt(1, median(e.median_us[0])), fmt(3, r), "<= 1.1",
      r <= 1.1 ? "yes" : "no");
  row("  server processor time per key, us", fmt(1, median(e.cpu_us_per_key[1])),
      fmt(1, median(e.cpu_us_per_key[0])), fmt(3, median(cpu_ratio)));

  ServerStreamResult st;
  if (!run_server_stream(peers[0], server_path, s.stream_bytes, &st, &why))
    fail("server stream: " + why);
  // Whole-number division rounded up, the least number of full frames that can carry the bytes.
  // 1,496 bytes give 2,991 / 1,496 = 1 frame, and 1,497 bytes give 2,992 / 1,496 = 2.
  const double needed = static_cast<double>((st.bytes + 1495) / 1496);
  // 67,108,864 bytes need 44,859 frames, and the target of 1.01 then allows 448 more. The row
  // prints four decimals because the interesting differences are that small.
  const double fr = static_cast<double>(st.frames) / needed;
  const std::string mib = fmt(0, static_cast<double>(s.stream_bytes) / (1 << 20));
  row("Server frames for cat of a " + mib + " MiB file (baseline: ceil(bytes / 1496))",
      std::to_string(st.frames), fmt(0, needed), fmt(4, fr), "<= 1.01", fr <= 1.01 ? "yes" : "no");
  row("  short frames; MB/s; server processor time per MB, ms",
      std::to_string(st.short_frames) + "; " +
          fmt(1, static_cast<double>(st.bytes) / st.seconds / 1e6) + "; " +
          fmt(2, static_cast<double>(st.server_cpu_ns) / 1e6 / (static_cast<double>(st.bytes) / 1e6)),
      "");
  // Runs on the same link as the server figures before it. main can also call it alone for
  // --paste.
  paste_figures(peers[0]);
}

// The server's resident size before a 40 MiB paste, at its peak and 2 s
// after: the memory the input queue took must go back to the system.
void paste_figures(const Peer *peer) {
  std::string why;
  ServerPasteResult pr;
  if (!run_server_paste(peer, server_path, 40ull << 20, &pr, &why))
    fail("server paste: " + why);
  // Judged by growth in KiB, not by the ratio in the row. It is negative when the server ends up
  // smaller than before, which also meets the target.
  const long grown = pr.after_kib - pr.before_kib;
  row("Server resident size 2 s after a 40 MiB paste, KiB (baseline: before it)",
      std::to_string(pr.after_kib), std::to_string(pr.before_kib),
      fmt(3, static_cast<double>(pr.after_kib) / static_cast<double>(pr.before_kib)),
      "<= before + 1024 KiB", grown <= 1024 ? "yes" : "no");
  row("  peak resident size during the paste, KiB", std::to_string(pr.peak_kib), "");
}
#endif

#ifdef BENCH_SERVER
// The owner of a console with 8 watchers on absent stations against the
// owner of one nobody watches: its echo (two servers at once, keys in
// turn) and its stream (the two servers one after the other, alternating).
void share_figures(const Peer *peers[2], const Settings &s) {
  ShareEchoResult e;
  std::string why;
  // Index 0 of the result is the owner without watchers and index 1 the owner with 8, one value
  // per round in each.
  if (!run_share_echo(peers, server_path, s.rounds, s.server_echo_samples, &e, &why))
    fail("share echo: " + why);
  std::vector<double> ratio;
  for (size_t k = 0; k < e.median_us[0].size(); k++) {
    ratio.push_back(e.median_us[1][k] / e.median_us[0][k]);
    if (s.verbose)
      fprintf(stderr, "share echo round %zu: 8 watchers %.1f us, none %.1f us\n", k,
              e.median_us[1][k], e.median_us[0][k]);
  }
  const double r = median(ratio);
  row("Owner's echo of a key, 8 watchers (baseline: none), median, us",
      fmt(1, median(e.median_us[1])), fmt(1, median(e.median_us[0])), fmt(3, r), "<= 1.2",
      r <= 1.2 ? "yes" : "no");
  std::vector<double> with, without, rates;
  for (int round = 0; round < s.rounds; round++) {
    double a = 0, b = 0;
    // b is the rate without watchers and a the one with 8; the argument before the result is the
    // number of watchers. The second run starts only if the first one succeeded.
    if (!run_share_stream(peers[0], server_path, s.stream_bytes, 0, &b, &why) ||
        !run_share_stream(peers[0], server_path, s.stream_bytes, 8, &a, &why))
      fail("share stream: " + why);
    with.push_back(a);
    without.push_back(b);
    // The two rates of one round are divided first, and the median is taken of these ratios. The
    // row's ratio can therefore differ slightly from its two printed medians.
    rates.push_back(a / b);
    if (s.verbose)
      fprintf(stderr, "share stream round %d: 8 watchers %.1f MB/s, none %.1f MB/s\n", round, a,
              b);
  }
  const double sr = median(rates);
  const std::string mib = fmt(0, static_cast<double>(s.stream_bytes) / (1 << 20));
  row("Owner's stream rate, cat of a " + mib + " MiB file, 8 watchers (baseline: none), MB/s",
      fmt(1, median(with)), fmt(1, median(without)), fmt(3, sr), ">= 0.8",
      sr >= 0.8 ? "yes" : "no");
}

// Keystroke echo on one console while forged stations attach to another and
// hang up, against the same echo with no storm, in the same run.
void storm_figures(const Settings &s) {
  // Indexed by with_key, which is also the flag passed to run_storm.
  const char *kinds[2] = {"empty input", "a key"};
  for (int with_key = 0; with_key < 2; with_key++) {
    std::vector<double> quiet, loud, ratio, share, pairs;
    for (int r = 0; r < s.rounds; r++) {
      StormResult st;
      std::string why;
      if (!run_storm(server_path, with_key, s.storm_rate, s.storm_ms, &st, &why))
        fail("storm: " + why);
      // The quiet and the storm samples come from the same run, so the ratio compares one server
      // with itself.
      quiet.push_back(median(st.quiet_us));
      loud.push_back(median(st.storm_us));
      ratio.push_back(loud.back() / quiet.back());
      share.push_back(st.server_share);
      // The rate that was reached. It can lie below the storm_rate asked for, so the label prints
      // this one.
      pairs.push_back(static_cast<double>(st.pairs) / st.seconds);
      if (s.verbose)
        fprintf(stderr,
                "storm (%s) %ld pairs in %.2f s: echo median %.1f us quiet, %.1f us storm "
                "(%zu samples, %ld unanswered in 5 s), server %.1f %% of a processor; log:\n%s",
                kinds[with_key], st.pairs, st.seconds, quiet.back(), loud.back(),
                st.storm_us.size(), st.unanswered, st.server_share, st.log.c_str());
    }
    const std::string tag = std::string(" (") + kinds[with_key] + " then hang-up, " +
                            fmt(0, median(pairs)) + " pairs/s, " +
                            fmt(0, s.storm_ms / 1000.0) + " s)";
    const double r = median(ratio), c = median(share);
    row("Keystroke echo on another console during a storm" + tag +
            ", median us (baseline: no storm)",
        fmt(1, median(loud)), fmt(1, median(quiet)), fmt(3, r), "<= 2", r <= 2.0 ? "yes" : "no");
    // An absolute limit in percent of one processor, with no baseline. It is judged by the median
    // over the rounds.
    row("  server's processor use during the storm, % of one processor", fmt(1, c), "", "",
        "< 50", c < 50.0 ? "yes" : "no");
  }
  // The -v log under a storm of each kind, one run each: its growth
  // against what the same lines would have taken unlimited.
  struct LogStorm {
    // Pairs the kind passed to run_storm_log with the words for the table. Each entry gives one
    // row from a single run, without rounds or medians.
    StormLogKind kind;
    const char *what;
  };
  const LogStorm log_storms[] = {
      {STORM_LOG_EMPTY, "empty input then hang-up"},
      {STORM_LOG_KEY, "a key then hang-up"},
      {STORM_LOG_SERIAL_KEY, "a key then hang-up, serial console with settle=0"},
      {STORM_LOG_BREAKS, "the owner's frames of 700 break strings, serial console with break="},
  };
  for (const LogStorm &ls : log_storms) {
    StormLogResult lg;
    std::string why;
    if (!run_storm_log(server_path, ls.kind, s.storm_rate, s.storm_ms, &lg, &why))
      fail("storm log: " + why);
    if (s.verbose)
      fprintf(stderr, "storm log (%s, %ld in %.2f s):\n%s", ls.what, lg.pairs, lg.seconds,
              lg.log.c_str());
    // In this kind pairs counts the owner's frames, not attach and hang-up pairs, so the label
    // changes its unit.
    const bool breaks = ls.kind == STORM_LOG_BREAKS;
    // Divides by one second more than the storm lasted: 6,000 bytes over a 5 s storm give 6,000 /
    // 6 = 1,000 bytes/s, within the limit of 1,024.
    const double grown = static_cast<double>(lg.log_bytes) / (lg.seconds + 1.0);
    // What the log would grow by if every pair wrote its lines: 5,000 pairs in 5 s at 200 bytes
    // each make 200,000 bytes/s.
    const double unlimited = static_cast<double>(lg.pairs) / lg.seconds *
                             static_cast<double>(lg.pair_bytes);
    // If no lines were expected the baseline is 0, and the ratio is printed as 0 instead of
    // dividing by it. The target looks only at the bytes per second.
    row("-v log growth during a storm (" + std::string(ls.what) + ", " +
            fmt(0, static_cast<double>(lg.pairs) / lg.seconds) +
            (breaks ? " frames/s, " : " pairs/s, ") + fmt(0, lg.seconds) +
            " s), bytes/s (baseline: the same lines unlimited)",
        fmt(0, grown), fmt(0, unlimited), fmt(4, unlimited > 0 ? grown / unlimited : 0),
        "<= 1024 B/s", grown <= 1024.0 ? "yes" : "no");
  }
}
#endif

void alloc_figures(const Peer *peer, const Settings &s) {
  // The process number keeps two drivers running at the same time from sharing a file. The same
  // path goes into the environment of the measured program and to run_allocations, and the two
  // must agree.
  std::string path = "/tmp/brantel-bench-allocs." + std::to_string(getpid());
  std::vector<std::string> env = {std::string("LD_PRELOAD=") + BENCH_ALLOC_SO,
                                  "BENCH_ALLOC_OUT=" + path};
  AllocResult mo, mk, bo, bk;
  std::string why;
  // false measures relayed output and true keystrokes, and the baseline's mode has to match: "out"
  // with false, "key" with true. The four runs use the same path one after the other, and the
  // chain stops at the first that fails.
  if (!run_allocations(peer, brantel(0, env), path, false, s.alloc_events, &mo, &why) ||
      !run_allocations(peer, brantel(0, env), path, true, s.alloc_events, &mk, &why) ||
      !run_allocations(peer, baseline("out", GROWN, 0, env), path, false, s.alloc_events, &bo,
                       &why) ||
      !run_allocations(peer, baseline("key", GROWN, 0, env), path, true, s.alloc_events, &bk,
                       &why))
    fail(why);
  auto per = [](const AllocResult &r) {
    return fmt(3, static_cast<double>(r.during) / r.events);
  };
  // Taken from the two output runs; the start-up counts of the keystroke runs are not shown.
  row("Heap allocations until ready", std::to_string(mo.at_start),
      std::to_string(bo.at_start));
  // The target is tested on the count itself, not on the rounded average. A single allocation in
  // 500 frames prints as 0.002 and gives "no".
  row("Heap allocations per relayed output frame (" + std::to_string(s.alloc_events) + ")",
      per(mo), per(bo), "", "0", mo.during == 0 ? "yes" : "no");
  row("Heap allocations per keystroke (" + std::to_string(s.alloc_events) + ")", per(mk),
      per(bk), "", "0", mk.during == 0 ? "yes" : "no");
}

}  // namespace

int main(int argc, char **argv) {
  Settings s;
  for (int i = 1; i < argc; i++) {
    // An option that takes a value but comes last on the line matches no branch, so it ends in the
    // usage text and status 2.
    if (strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      // atoi gives 0 for text that is not a number, which the check after the loop turns down.
      s.rounds = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--brantel") == 0 && i + 1 < argc) {
      brantel_path = argv[++i];
#ifdef BENCH_SERVER
    } else if (strcmp(argv[i], "--server") == 0 && i + 1 < argc) {
      server_path = argv[++i];
#endif
    } else if (strcmp(argv[i], "--e2e") == 0) {
      s.e2e_only = true;
    } else if (strcmp(argv[i], "--scale") == 0) {
      s.scale_only = true;
    } else if (strcmp(argv[i], "--share") == 0) {
      s.share_only = true;
    } else if (strcmp(argv[i], "--storm") == 0) {
      s.storm_only = true;
    } else if (strcmp(argv[i], "--paste") == 0) {
      s.paste_only = true;
    } else if (strcmp(argv[i], "--mixed") == 0) {
      s.mixed_only = true;
    } else if (strcmp(argv[i], "--streams") == 0) {
      s.streams_only = true;
    } else if (strcmp(argv[i], "--startup") == 0 && i + 1 < argc) {
      s.startup_only = true;
      s.startup_samples = atoi(argv[++i]);
      // Keeps the proportion of the defaults, 200 to 20: --startup 50 takes 500 samples of the
      // usage text.
      s.help_samples = 10 * s.startup_samples;
    } else if (strcmp(argv[i], "--verbose") == 0) {
      s.verbose = true;
    } else if (strcmp(argv[i], "--quick") == 0) {
      s.rounds = 3;
      s.long_burst = 5000;
      s.queued_burst = 1000;
      s.latency_samples = 200;
      s.idle_ms = 2000;
      s.startup_samples = 5;
      s.help_samples = 40;
      s.echo_samples = 100;
      s.alloc_events = 100;
      s.e2e_zeros = 5000000;
      s.stall_zeros = 2000000;
      s.stall_ms = 1000;
      s.server_echo_samples = 200;
      s.stream_bytes = 8u << 20;
      s.storm_ms = 1000;
      s.mixed_zeros = 5000000;
      s.streams_zeros = 2000000;
      s.mixed_samples = 50;
      s.many_streams = 4;
    } else {
      fputs("usage: bench-driver [--rounds N] [--quick] [--e2e] [--scale] [--storm] [--paste] [--mixed] [--streams] [--share] [--startup N] "
            "[--verbose] [--brantel PATH] [--server PATH]\n",
            stderr);
      return 2;
    }
  }
  if (s.rounds < 1) fail("--rounds needs a positive number");
  // What brantel remembers goes to a directory of the run's own, never into
  // the home of whoever runs it.
  static char state_dir[] = "/tmp/brantel-bench-state-XXXXXX";
  // mkdtemp writes the final name into the array itself. The array is static, so the handler below
  // can use it without a capture and it still exists when exit runs that handler.
  if (mkdtemp(state_dir) == nullptr) fail(std::string("mkdtemp: ") + strerror(errno));
  // Set in the driver's own environment before any program is started, so that the programs
  // inherit it.
  setenv("XDG_STATE_HOME", state_dir, 1);
  // Runs on the normal return from main as well as on fail(), which leaves through exit.
  atexit([] {
    const std::string rm = std::string("rm -rf -- ") + state_dir;
    (void)!system(rm.c_str());
  });
  // Every link the driver makes or uses is inside this namespace.
  KitResult k = netns_enter();
  if (!k.ok) fail("private network namespace: " + k.why);
  for (const BenchLink &l : BENCH_LINKS) {
    VethOptions v;
    v.client_if = l.client_if;
    v.peer_if = l.peer_if;
    v.client_mac = l.client_mac;
    v.peer_mac = l.peer_mac;
    // The pairs must exist before peer_open uses them further down. They are made after
    // netns_enter, so the host's own interfaces are not touched.
    if (!(k = netns_make_veth(v)).ok) fail(k.why);
  }
  std::string why;
  // Has to follow netns_enter, because far_start makes its veth pair in the namespace the driver
  // is in and moves one end from there.
  if (!far_start(&why)) fail("the far namespace: " + why);
  Peer peer[2];
  for (int i = 0; i < 2; i++)
    if (!peer_open(&peer[i], BENCH_LINKS[i], &why)) fail(why);
  const Peer *peers[2] = {&peer[0], &peer[1]};

  describe_machine();
  printf("Rounds: %d, alternating brantel and baseline; medians over rounds.\n", s.rounds);
  // Puts the heading out before the long measurements start and before more processes are forked,
  // which would otherwise inherit a copy of the unwritten text.
  fflush(stdout);
  // Any of these flags turns the full run off. They can be combined: --e2e --storm runs both
  // groups, and --startup 50 --e2e runs the start-up rows first.
  const bool only = s.startup_only || s.e2e_only || s.scale_only || s.storm_only || s.mixed_only ||
                    s.paste_only || s.streams_only || s.share_only;
  if (s.startup_only) {
    startup_figures(peers, s);
  } else if (!only) {
    throughput_figures(peers[0], s);
    burst_figures(peers[0], s);
    pty_burst_figures(peers[0], s);
    latency_figures(peers, s);
    idle_figures(s);
    alloc_figures(peers[0], s);
    startup_figures(peers, s);
  }
#ifdef BENCH_SERVER
  if (!only || s.e2e_only) e2e_figures(s);
  if (!only || s.scale_only) server_figures(peers, s);
  if (!only || s.share_only) share_figures(peers, s);
  if (!only || s.storm_only) storm_figures(s);
  if (!only || s.mixed_only) mixed_figures(s);
  // Only on its own flag, since server_figures already includes these rows in a full run.
  if (s.paste_only) paste_figures(peers[0]);
  if (s.streams_only) streams_only_figures(s);
#endif
  // All measurements are over by now, so nothing needs the far namespace any more.
  far_stop();
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  printf("Load average %.2f at the end.\n\n", load[0]);
  print_table();
  // A target that was not met shows as "no" in the table and leaves the status at 0. Status 1
  // means that a measurement failed, 2 a wrong command line.
  return 0;
}
