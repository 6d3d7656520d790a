// brantel-server: offers numbered consoles, each a program on a
// pseudo-terminal or a serial device, to the stations of one Ethernet
// segment. Here: the command line, the signals, the start (the interface,
// the console logs, the consoles) and the stop; the loop does the rest.
#include "plumbing/clock.h"
#include "plumbing/repeated.h"
#include "server/consoles/console.h"
#include "server/consoles/console_log_file.h"
#include "server/runtime/link.h"
#include "server/sys/server_log.h"
#include "server/runtime/verbose_log.h"
#include "server/run/config_load.h"
#include "server/run/loop.h"
#include "server/core/options.h"
#include "server/consoles/program_console.h"
#include "server/core/status_report.h"
#include "server/runtime/runtime.h"
#include "server/consoles/serial_console.h"
#include "server/run/service_manager.h"
#include "server/run/signals.h"
#include "server/run/workers.h"
#include "server/core/workers.h"
#include "server/runtime/watch.h"
#include "wire/link.h"

#include "brantel_version.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

static int g_signal_pipe = -1;

static void on_signal(int sig) {
  int saved = errno;
  if (sig == SIGCHLD)
    g_child_ended = 1;
  else if (sig == SIGUSR1)
    g_reopen_logs = 1;
  else if (sig == SIGUSR2)
    g_report_status = 1;
  else if (sig == SIGHUP && g_hup_reloads)
    g_reload_requested = 1;
  else
    g_stop_requested = 1;
  // The byte only wakes the loop; the flags say why. A full pipe already
  // holds a wake-up, so a failed write loses nothing.
  unsigned char byte = 1;
  (void)!write(g_signal_pipe, &byte, 1);
  errno = saved;
}

[[noreturn]] static void die(const char *what) {
  server_log_always("%s: %s", what, strerror(errno));
  exit(1);
}

// At start the interface must exist; while it cannot be brought up the
// server says so once for each reason and tries again every second, until
// a stop signal.
static void open_link(ServerRuntime *rt) {
  Repeated failing{};
  for (;;) {
    const char *failed = "";
    int r = server_link_open(rt, &failed);
    if (r == 0) return;
    if (errno == ENODEV) {
      server_log_always("no such device %s", rt->ifname);
      exit(1);
    }
    if (r == -1) {
      // Without the capability, what to grant, as the client says it.
      if (link_is_privilege_error(errno)) {
        const int e = errno;
        server_log_always("%s: %s: %s", failed, strerror(e),
                          link_privilege_hint(link_self_path("brantel-server")).c_str());
        exit(1);
      }
      die(failed);
    }
    const std::string why = std::string(failed) + ": " + strerror(errno);
    Repeated ended;
    if (repeated_note(&failing, why, &ended))
      server_log_always("cannot bring %s up (%s), retrying", rt->ifname, why.c_str());
    sleep(1);  // a stop signal cuts it short
    if (g_stop_requested) exit(0);
  }
}

// The directory is opened once, never through a symbolic link: every log
// is then opened in it by name, whatever happens to the path above it
// later.
static void open_console_logs(ServerRuntime *rt, const std::string &dir) {
  if (dir.empty()) return;
  ConsoleLogDir log_dir;
  std::string why;
  if (consolelog_open_dir(dir, &log_dir, &why) != 0) {
    server_log_always("cannot open log directory %s: %s", dir.c_str(), why.c_str());
    exit(1);
  }
  for (ServerConsole &c : rt->state.consoles) {
    if (consolelog_open(&c.log, &log_dir, &why) != 0) {
      server_log_always("%s: cannot open log %s: %s", c.label.c_str(),
              c.log.path.c_str(), why.c_str());
      exit(1);
    }
  }
}

static void install_signals(ServerRuntime *rt) {
  if (pipe2(rt->signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) die("pipe");
  g_signal_pipe = rt->signal_pipe[1];
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = on_signal;
  // No SA_RESTART: a stop signal must cut any wait short.
  sa.sa_flags = SA_NOCLDSTOP;
  const int handled[] = {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2};
  for (int sig : handled)
    if (sigaction(sig, &sa, nullptr) != 0) die("sigaction");
  sa.sa_handler = SIG_IGN;
  if (sigaction(SIGPIPE, &sa, nullptr) != 0) die("sigaction");
}

// Reads the command line into cfg. Returns -1 to run, or the exit status
// once the usage, the version or the error has been printed.
static int read_command_line(char **argv, ServerConfig *cfg) {
  std::string err;
  switch (server_parse_options(argv, cfg, &err)) {
    case SERVER_OPT_HELP:
      printf("usage: %s\n", SERVER_USAGE);
      return 0;
    case SERVER_OPT_VERSION:
      puts("brantel-server " BRANTEL_VERSION);
      return 0;
    case SERVER_OPT_ERROR:
      fprintf(stderr, "brantel-server: %s (usage: %s)\n", err.c_str(), SERVER_USAGE);
      return 2;
    case SERVER_OPT_RUN:
      break;
  }
  return -1;
}

// A worker's runtime, from its share of the configuration (rt->config).
static void runtime_init(ServerRuntime *rt, ServerShared *shared) {
  const ServerConfig *cfg = &rt->config;
  rt->verbose = cfg->verbose;
  rt->ifname = cfg->ifname.c_str();
  rt->packet_fd = -1;
  rt->link_retry_at_ms = -1;
  rt->drops_check_at_ms = DEADLINE_NONE;
  server_state_init(&rt->state, cfg);
  scan_limiter_init(&rt->scan_limit, &SCAN_STATION_RULE, &SCAN_GLOBAL_RULE);
  directory_init(&rt->directory);
  rt->shared = shared;
  if (!server_txq_init(&rt->tx)) die("pbuf_alloc");
  rt->tx_blocked = SERVER_TX_FLOWING;
}

// The processors the server may run on.
static int processors(void) {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}

// With several workers: each but worker 0 gets its runtime, its share of
// the consoles, a wake-up pipe and its socket's filter.
static ServerWorkers *make_workers(ServerRuntime *rt, ServerShared *shared, int n) {
  const ServerConfig all = rt->config;
  for (const ServerConsoleOption &o : all.consoles) rt->scan_numbers.push_back(o.number);
  if (n <= 1) return nullptr;
  ServerWorkers *crew = new ServerWorkers;
  crew->all = all;
  for (int k = 0; k < n; k++) {
    std::unique_ptr<ServerWorker> w(new ServerWorker);
    w->rt = k == 0 ? rt : new ServerRuntime{};
    ServerRuntime *r = w->rt;
    workers_share(&all, n, k, &r->config);
    r->cmdline = rt->cmdline;
    if (k > 0) runtime_init(r, shared);
    r->worker = k;
    r->crew = crew;
    r->rx_filter = workers_filter(&all, n, k);
    if (k > 0 && pipe2(r->signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) die("pipe");
    crew->list.push_back(std::move(w));
  }
  rt->state.elsewhere = workers_elsewhere(&all, n, 0);
  return crew;
}

// Gives back what make_workers took, once every worker has left.
static void free_workers(ServerWorkers *crew) {
  for (size_t k = 1; k < crew->list.size(); k++) {
    server_txq_free(&crew->list[k]->rt->tx);
    delete crew->list[k]->rt;
  }
  delete crew;
}

// A worker's socket, opened in its own thread: the
// interface is up and worker 0's socket bound by then. A socket that cannot
// be opened yet is tried again a second later, as after an outage.
static void open_worker(ServerRuntime *r) {
  const ServerRuntime *first = r->crew->list[0]->rt;
  const char *failed = "";
  if (server_link_open_beside(r, first, &failed) != 0)
    server_log_always("%s: %s: %s: trying again", r->ifname, failed, strerror(errno));
}

// Worker 0's own ending, while the others end theirs.
static void end_consoles(ServerRuntime *rt) {
  for (ServerConsole &c : rt->state.consoles) serial_console_close(rt, &c);
  program_console_stop_all(rt);
}

// What the server serves, said once at the start whatever the verbosity:
// the interface, its address once known, and each console's program or
// device (those beyond the line's length only counted); with -v also how
// many stations the allow-list lets in.
static void say_offer(ServerRuntime *rt) {
  std::string line;
  {
    const WorkersReading all(rt);
    line = report_start_line(&rt->state, all.consoles, rt->ifname, SERVER_LOG_LINE_MAX - 80);
  }
  server_log_always("%s", line.c_str());
  if (!rt->state.allowed.empty())
    server_log_verbose(rt, "serving only %zu allowed station%s", rt->state.allowed.size(),
                       rt->state.allowed.size() == 1 ? "" : "s");
}

int main(int argc, char **argv) {
  // The option scanner edits the vector it reads, words included: it reads
  // a copy, so that ps and /proc/PID/cmdline show the command line as typed.
  std::vector<std::string> words(argv, argv + argc);
  std::vector<char *> copy;
  for (std::string &w : words) copy.push_back(&w[0]);
  copy.push_back(nullptr);
  ServerRuntime rt{};
  const int status = read_command_line(copy.data(), &rt.cmdline);
  if (status >= 0) return status;
  // With -f, the file and the command line together; nothing is opened
  // before the whole is known to be good.
  std::string err;
  if (server_config_load(&rt.cmdline, &rt.config, &err) != 0) {
    fprintf(stderr, "brantel-server: %s\n", err.c_str());
    return 2;
  }
  ServerShared shared;
  notice_init(&shared.notices, rt.config.quiet);
  log_limits_init(&shared.log_limits, clock_now_ms());
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) files.rlim_cur = 1 << 20;
  const int n = workers_count(rt.config.workers, processors(), rt.config.consoles.size(),
                              static_cast<long>(files.rlim_cur));
  ServerWorkers *crew = make_workers(&rt, &shared, n);
  runtime_init(&rt, &shared);
  const ServerConfig &cfg = rt.config;
  server_log_open(STDERR_FILENO);
  // The signal actions come before the wait for the link: a rotation's
  // SIGUSR1 (reopen the console logs) meanwhile only sets a flag instead of
  // ending the server by its default action, and a stop signal ends the
  // wait.
  g_hup_reloads = !rt.cmdline.config_file.empty();
  install_signals(&rt);
  server_service_init(&rt);
  if (server_watch_init(&rt) != 0) die("epoll_create1");
  open_link(&rt);
  open_console_logs(&rt, cfg.log_dir);
  // Every console's log before any console starts: a log that cannot be
  // opened ends the server before it runs anything.
  if (crew != nullptr)
    for (size_t k = 1; k < crew->list.size(); k++) {
      if (server_watch_init(crew->list[k]->rt) != 0) die("epoll_create1");
      open_console_logs(crew->list[k]->rt, cfg.log_dir);
    }
  say_offer(&rt);
  // The other workers start theirs meanwhile.
  if (crew != nullptr && workers_start(crew, server_run_loop, open_worker) != 0) {
    server_log_always("pthread_create: %s", strerror(errno));
    return 1;
  }
  for (ServerConsole &c : rt.state.consoles) console_start(&rt, &c);
  if (crew != nullptr) workers_started(crew);
  server_service_ready(&rt);

  server_run_loop(&rt);
  server_service_stopping(&rt);
  server_link_count_drops(&rt, clock_now_ms(), true);
  if (crew != nullptr) {
    workers_stop(crew, end_consoles);
    free_workers(crew);
  } else {
    end_consoles(&rt);
  }
  server_log_verbose(&rt, "stopped");
  server_txq_free(&rt.tx);
  return 0;
}
