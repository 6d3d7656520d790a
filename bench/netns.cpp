/*
 * Supplies monotonic time and sleeping, checks that only loopback is present in the network
 * namespace, and builds the benchmark's veth pairs by running the ip tool as a child process.
 * Failures return false with a reason in *why. The IPv6 default is changed before the first link
 * is created, because a new interface takes its setting from that default.
 */
#include "bench/driver.h"

#include <net/if.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fcntl.h>

int64_t now_ns(void) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void sleep_ms(int ms) {
  timespec ts = {ms / 1000, static_cast<long>(ms % 1000) * 1000000};
  // An interrupted nanosleep leaves the remaining time in ts, so the loop sleeps only the rest.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

bool net_is_private(std::string *why) {
  struct if_nameindex *all = if_nameindex();
  if (all == nullptr) {
    *why = "cannot list interfaces";
    return false;
  }
  bool alone = true;
  std::string seen;
  for (struct if_nameindex *i = all; i->if_index != 0; i++) {
    seen += std::string(" ") + i->if_name;
    if (std::string(i->if_name) != "lo") alone = false;
  }
  if_freenameindex(all);
  if (!alone) *why = "interfaces present:" + seen;
  return alone;
}

static bool run_ip(const std::vector<std::string> &args, std::string *why) {
  std::vector<char *> argv;
  std::string ip = "ip";
  argv.push_back(&ip[0]);
  // execvp takes non-const pointers, so argv points into this copy, which must not change
  // afterwards.
  std::vector<std::string> copy = args;
  for (std::string &a : copy) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    *why = "fork failed";
    return false;
  }
  if (pid == 0) {
    execvp("ip", argv.data());
    // _exit keeps the child from flushing stdio buffers inherited from the parent; 127 reaches
    // waitpid as a failure.
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *why = "ip";
    for (const std::string &a : args) *why += " " + a;
    *why += " failed";
    return false;
  }
  return true;
}

bool net_make_veth(std::string *why) {
  // No IPv6 on the new links: nothing but the benchmark's frames on them.
  int fd = open("/proc/sys/net/ipv6/conf/default/disable_ipv6", O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t ignored = write(fd, "1\n", 2);
    (void)ignored;
    close(fd);
  }
  for (const BenchLink &l : BENCH_LINKS) {
    if (!run_ip({"link", "add", l.client_if, "address", l.client_mac, "type", "veth", "peer",
                 "name", l.peer_if, "address", l.peer_mac},
                why) ||
        !run_ip({"link", "set", l.client_if, "up"}, why) ||
        !run_ip({"link", "set", l.peer_if, "up"}, why))
      return false;
  }
  return true;
}
