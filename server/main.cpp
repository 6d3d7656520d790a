// brantel-server: offers numbered consoles, each a program on a
// pseudo-terminal, to the stations of one Ethernet segment.
#include "server/options.h"
#include "server/runtime.h"
#include "wire/frame.h"
#include "wire/link.h"

#include <fcntl.h>
#include <net/if.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static int g_signal_pipe = -1;
volatile sig_atomic_t g_child_ended = 0;
volatile sig_atomic_t g_stop_requested = 0;

static void on_signal(int sig) {
  int saved = errno;
  if (sig == SIGCHLD)
    g_child_ended = 1;
  else
    g_stop_requested = 1;
  // The byte only wakes the loop; the flags say why. A full pipe already
  // holds a wake-up, so a failed write loses nothing.
  unsigned char byte = 1;
  (void)!write(g_signal_pipe, &byte, 1);
  errno = saved;
}

[[noreturn]] static void die(const char *what) {
  fprintf(stderr, "brantel-server: %s: %s\n", what, strerror(errno));
  exit(1);
}

static void open_link(ServerRuntime *rt) {
  int ioctl_fd = link_open_ioctl_socket();
  if (ioctl_fd < 0) die("socket");
  if (if_nametoindex(rt->ifname) == 0) {
    fprintf(stderr, "brantel-server: no such device %s\n", rt->ifname);
    exit(1);
  }
  bool told = false;
  const char *failed = nullptr;
  while (link_bring_up(ioctl_fd, rt->ifname, &failed) != 0) {
    if (!told)
      fprintf(stderr, "brantel-server: cannot bring %s up (%s: %s), retrying\n",
              rt->ifname, failed, strerror(errno));
    told = true;
    sleep(1);
  }
  if (close(ioctl_fd) != 0) die("close");

  rt->ifindex = static_cast<int>(if_nametoindex(rt->ifname));
  if (rt->ifindex == 0) {
    fprintf(stderr, "brantel-server: no such device %s\n", rt->ifname);
    exit(1);
  }
  rt->packet_fd = link_open_packet_socket();
  if (rt->packet_fd < 0) die("socket");
  if (fcntl(rt->packet_fd, F_SETFD, FD_CLOEXEC) != 0) die("fcntl");
  if (link_bind_packet_socket(rt->packet_fd, rt->ifindex) != 0) die("bind");
}

static void install_signals(ServerRuntime *rt) {
  if (pipe2(rt->signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) die("pipe");
  g_signal_pipe = rt->signal_pipe[1];
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = on_signal;
  sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  const int handled[] = {SIGCHLD, SIGTERM, SIGINT, SIGHUP};
  for (int sig : handled)
    if (sigaction(sig, &sa, nullptr) != 0) die("sigaction");
  sa.sa_handler = SIG_IGN;
  if (sigaction(SIGPIPE, &sa, nullptr) != 0) die("sigaction");
}

int main(int argc, char **argv) {
  (void)argc;
  ServerConfig cfg;
  std::string err;
  switch (server_parse_options(argv, &cfg, &err)) {
    case SERVER_OPT_HELP:
      printf("usage: %s\n", SERVER_USAGE);
      return 0;
    case SERVER_OPT_ERROR:
      fprintf(stderr, "brantel-server: %s (usage: %s)\n", err.c_str(), SERVER_USAGE);
      return 2;
    case SERVER_OPT_RUN:
      break;
  }

  ServerRuntime rt{};
  rt.verbose = cfg.verbose;
  rt.ifname = cfg.ifname.c_str();
  rt.packet_fd = -1;
  server_state_init(&rt.state, &cfg);
  rt.buf = pbuf_alloc(FRAME_MAX);
  if (rt.buf == nullptr) die("pbuf_alloc");

  open_link(&rt);
  install_signals(&rt);

  std::string numbers;
  for (const ServerConsole &c : rt.state.consoles)
    numbers += (numbers.empty() ? "" : ", ") + std::to_string(c.number);
  server_log(&rt, "offering console%s %s on %s",
             rt.state.consoles.size() > 1 ? "s" : "", numbers.c_str(), rt.ifname);
  for (ServerConsole &c : rt.state.consoles) console_start(&rt, &c);

  server_run_loop(&rt);
  console_stop_all(&rt);
  server_log(&rt, "stopped");
  pbuf_free(rt.buf);
  return 0;
}
