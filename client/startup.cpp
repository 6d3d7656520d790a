#include "client/startup.h"

#include "client/claim.h"
#include "client/config.h"
#include "client/filter.h"
#include "client/io.h"
#include "client/loop.h"
#include "client/options.h"
#include "client/run.h"
#include "client/scriptscan.h"
#include "optscan/optscan.h"
#include "plumbing/clock.h"
#include "plumbing/deadline.h"
#include "plumbing/repeated.h"
#include "wire/link.h"

#include "brantel_version.h"

#include <net/if.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// After a failure for lack of privilege, says which capability is missing
// and how to grant it.
static void privilege_hint(int err) {
  if (!link_is_privilege_error(err)) return;
  fprintf(stderr, "brantel: %s\n", link_privilege_hint(link_self_path("brantel")).c_str());
}

// -w SECONDS, --wait=SECONDS or --wait SECONDS into g_config.wait_ms. A
// missing or unusable value ends the process with status 2.
static void read_wait_option(char **argv, int *err) {
  char *value = nullptr;
  if (opt_get(argv, 'w', "wait", &value, err) == 1) {
    int bad = config_parse_wait(value, &g_config.wait_ms);
    if (bad != 0) fprintf(stderr, "brantel: %s\n", config_wait_error(value).c_str());
    free(value);
    if (bad != 0) exit(2);
  } else if (*err & (OPT_ERR_NOVALUE | OPT_ERR_TAKEN)) {
    fputs("brantel: option -w/--wait needs a value: SECONDS\n", stderr);
    exit(2);
  }
}

static void read_command_line(char **argv) {
  int err = 0;
  if (opt_get(argv, 'h', "help", nullptr, &err)) {
    puts(BRANTEL_USAGE);
    exit(0);
  }
  if (opt_get(argv, 'V', "version", nullptr, &err)) {
    puts("brantel " BRANTEL_VERSION);
    exit(0);
  }
  read_wait_option(argv, &err);
  options_read(argv, &err);
  int count = opt_finish(argv, &err);
  if (err != 0) {
    puts("Syntax error in arguments.");
    exit(2);
  }
  std::string out, why;
  if (config_apply_words(&g_config, count - 1, argv + 1, &out, &why) != 0) {
    fprintf(stderr, "brantel: %s\n", why.c_str());
    exit(2);
  }
  const std::string conflict = options_conflict(&g_config);
  if (!conflict.empty()) {
    fprintf(stderr, "brantel: %s\n", conflict.c_str());
    exit(2);
  }
  std::string warnings;
  config_word_warnings(&g_config, count - 1, argv + 1, &warnings);
  fputs(warnings.c_str(), stderr);
  fputs(out.c_str(), stdout);
}

std::string startup_missing_line(const char *ifname, const std::vector<std::string> &present) {
  std::string line = std::string("brantel: no interface named ") + ifname + " (interfaces here: ";
  if (present.empty()) line += "none";
  for (size_t i = 0; i < present.size(); i++) line += (i > 0 ? ", " : "") + present[i];
  return line + ")\n";
}

// The interfaces there are, by index, loopback left out (no console server
// is reached through it).
static std::vector<std::string> present_interfaces(void) {
  std::vector<std::string> names;
  struct if_nameindex *all = if_nameindex();
  if (all == nullptr) return names;
  for (struct if_nameindex *i = all; i->if_index != 0 && i->if_name != nullptr; i++) {
    const int flags = link_get_flags(g_config.ioctl_fd, i->if_name);
    if (flags >= 0 && (flags & IFF_LOOPBACK) != 0) continue;
    names.push_back(i->if_name);
  }
  if_freenameindex(all);
  return names;
}

// An interface that does not exist is named on stderr with those that do,
// once, and again only when they change; the waiting line on stdout goes on.
static void tell_missing(Repeated *missing) {
  std::string line = startup_missing_line(g_config.ifname, present_interfaces());
  Repeated ended;
  if (repeated_note(missing, line, &ended)) fputs(line.c_str(), stderr);
}

// Brings the interface up, waiting a second between attempts for as long as
// it cannot be done, or with -w until that many seconds have passed: then
// one line on stderr and status 1.
static void bring_interface_up(void) {
  const Deadline limit = deadline_after(clock_now_ms(), g_config.wait_ms);
  Repeated missing{"", 0};
  for (;;) {
    const char *failed = nullptr;
    int saved = 0;
    if (g_config.ioctl_fd >= 0) {
      if (link_bring_up(g_config.ioctl_fd, g_config.ifname, &failed) == 0) return;
      saved = errno;
    }
    if (deadline_passed(limit, clock_now_ms())) {
      fflush(stdout);
      fprintf(stderr, "brantel: interface %s did not come up within %s seconds\n",
              g_config.ifname, config_format_seconds(g_config.wait_ms).c_str());
      exit(1);
    }
    if (failed != nullptr && saved == ENODEV) tell_missing(&missing);
    puts("Waiting for interface to be available");
    if (g_config.debug_level >= 1) {
      if (failed == nullptr)
        puts("no socket for interface requests");
      else
        printf("%s %s: %s\n", failed, g_config.ifname, strerror(saved));
    }
    fflush(stdout);
    clock_sleep_ms(deadline_pause_ms(limit, clock_now_ms(), 1000));
  }
}

// Without a filter the loop still drops what is not ours, at the cost of
// waking for it.
static void attach_filter(void) {
  if (filter_attach(g_config.packet_fd, &g_config,
                    g_config.have_dest_mac ? g_config.dest_mac : nullptr) != 0)
    fprintf(stderr, "brantel: socket filter: %s: frames for other consoles are read and dropped\n",
            strerror(errno));
}

static void open_packet_socket(void) {
  g_config.ifindex = static_cast<int>(if_nametoindex(g_config.ifname));
  if (g_config.ifindex == 0) {
    fprintf(stderr, "no such device %s\n", g_config.ifname);
    exit(1);
  }
  g_config.packet_fd = link_open_packet_socket(0);
  if (g_config.packet_fd < 0) {
    int saved = errno;
    fprintf(stderr, "socket(): %s\n", strerror(saved));
    privilege_hint(saved);
    exit(1);
  }
  // A scan is filtered before bind, while the socket receives nothing yet;
  // a connection once its first frame is out (attach_filter).
  if (g_config.scan_mode) attach_filter();
  if (link_bind_packet_socket(g_config.packet_fd, g_config.ifindex) < 0) {
    int saved = errno;
    fprintf(stderr, "bind failed: %s\n", strerror(saved));
    privilege_hint(saved);
    exit(1);
  }
  // A larger queue only makes bursts safer; the default one still works.
  // Grown before the first frame, which the server may answer with a
  // burst of what its console printed meanwhile.
  link_grow_receive_buffer(g_config.packet_fd);
}

// -l FILE: opened before anything else is, so that a log that cannot be
// kept stops the run at once (status 1).
static void open_session_log(ClientRun *run) {
  sessionlog_init(&run->log, g_config.log_path, g_config.log_timestamps);
  if (g_config.log_path == nullptr) return;
  std::string why;
  if (sessionlog_open(&run->log, &why) != 0) {
    fprintf(stderr, "brantel: session log %s: %s\n", g_config.log_path, why.c_str());
    exit(1);
  }
  run->output.log = &run->log;
}

void client_main(int, char **argv) {
  // The run's record: never destroyed, as this never returns; the exit and
  // signal handlers use it to the end.
  ClientRun run{};
  config_init(&g_config);
  read_command_line(argv);  // opens nothing: -h and -V need no more
  if (io_open_standard_descriptors() != 0) exit(1);  // nowhere to say why
  open_session_log(&run);
  g_config.ioctl_fd = link_open_ioctl_socket();
  bring_interface_up();
  open_packet_socket();
  if (!g_config.scan_mode) run.claim_fd = claim_console_or_exit();
  remember_load(&run.remember, &g_config);
  // A script's keys go to one server (client/scriptscan.h).
  if (!g_config.scan_mode && script_scan_applies(&g_config, isatty(STDIN_FILENO) == 1)) {
    script_scan_choose_or_exit(&run.latch);
    remember_answered(&run.remember, &g_config, run.latch.station);
  }
  fflush(stdout);
  // The first frame goes out before anything that can follow it (a scan's
  // request is the loop's first act), so the server hears of us first.
  if (!g_config.scan_mode) {
    // Whatever came before it answers nothing (client/latch.h).
    if (latch_applies(&g_config)) (void)latch_drop_unasked(g_config.packet_fd);
    signals_hold_window_changes();
    report_window_size(&run);
    // After the first frame, not before bind: the kernel compiles the
    // filter, which would delay that frame by a tenth of the start-up. The
    // few frames that arrive meanwhile the loop drops as it would without
    // a filter.
    attach_filter();
  }
  // Before raw mode: from then on the lines written to stderr and stdout
  // need the line ends of client/say.h, which their streams give them.
  (void)say_start(&run.say, &run.terminal.raw_now);  // without it stderr stays as it is
  if (output_start(&run.output, &run.say) != 0) {
    fprintf(stderr, "output queue: %s\n", strerror(errno));
    exit(1);
  }
  if (!g_config.scan_mode) {
    // The handlers first: no way out of raw mode may miss the restore.
    run.signals.hangup = &run.hangup;
    run.signals.latch = &run.latch;
    run.signals.say = &run.say;
    run.signals.terminal = &run.terminal;
    signals_install(&run.signals, isatty(STDIN_FILENO) == 1);
    prepare_terminal(&run.terminal);
    output_end_line_before_restore(&run.output);
  }
  run_connection_loop(&run);
}
