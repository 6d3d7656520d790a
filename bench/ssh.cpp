// ssh for the comparisons: an sshd of the driver's own in the far
// namespace, listening on the far end of the veth pair, with keys made for
// the run and nothing read from the machine's ssh configuration; the
// sessions run `ssh -tt` on a terminal here, as a user would, so they
// cross the same pair as brantel.
#include "bench/driver.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <csignal>

namespace {

constexpr const char *SSHD = "/usr/sbin/sshd";
constexpr const char *SSH = "/usr/bin/ssh";
constexpr const char *SSH_KEYGEN = "/usr/bin/ssh-keygen";
constexpr const char *SSH_PORT = "47114";

bool run_quietly(const std::vector<std::string> &argv) { return program_run_ms(argv) >= 0; }

}  // namespace

bool ssh_installed(void) {
  return access(SSHD, X_OK) == 0 && access(SSH, X_OK) == 0 && access(SSH_KEYGEN, X_OK) == 0;
}

bool ssh_start(SshSetup *ssh, std::string *why) {
  char dir[] = "/tmp/brantel-bench-ssh.XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    *why = "ssh: no directory for its keys";
    return false;
  }
  ssh->dir = dir;
  const std::string host_key = ssh->dir + "/host", id = ssh->dir + "/id";
  if (!run_quietly({SSH_KEYGEN, "-q", "-t", "ed25519", "-N", "", "-f", host_key}) ||
      !run_quietly({SSH_KEYGEN, "-q", "-t", "ed25519", "-N", "", "-f", id}) ||
      !run_quietly({"/bin/cp", id + ".pub", ssh->dir + "/authorized_keys"})) {
    *why = "ssh: ssh-keygen failed";
    return false;
  }
  const std::string config = ssh->dir + "/sshd_config";
  FILE *f = fopen(config.c_str(), "we");
  if (f == nullptr) {
    *why = "ssh: cannot write " + config;
    return false;
  }
  fprintf(f,
          "Port %s\nListenAddress %s\nHostKey %s\nAuthorizedKeysFile %s/authorized_keys\n"
          "PermitRootLogin yes\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
          "UsePAM no\nStrictModes no\nPidFile none\nPrintMotd no\nPrintLastLog no\n"
          "AcceptEnv LANG\nMaxStartups 100\n",
          SSH_PORT, FAR_SERVER_IP, host_key.c_str(), ssh->dir.c_str());
  fclose(f);
  mkdir("/run/sshd", 0755);  // its privilege separation directory, needed to start
  Program daemon = {"sshd", {SSHD, "-D", "-e", "-f", config}, {}, "Server listening on"};
  return program_start(&ssh->sshd, far(daemon), false, why);
}

void ssh_stop(SshSetup *ssh) {
  child_kill(&ssh->sshd);
  if (!ssh->dir.empty()) run_quietly({"/bin/rm", "-rf", ssh->dir});
  ssh->dir.clear();
}

Program ssh_session(const SshSetup *ssh, const std::string &command) {
  return {"ssh",
          {SSH, "-tt", "-i", ssh->dir + "/id", "-p", SSH_PORT, "-o", "StrictHostKeyChecking=no",
           "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-F", "/dev/null",
           std::string("root@") + FAR_SERVER_IP, command},
          {},
          ""};
}

bool ssh_pin(const SshSetup *ssh, const cpu_set_t *cpus) {
  // Its sessions are forked from it, so they take its set.
  return sched_setaffinity(ssh->sshd.pid, sizeof *cpus, cpus) == 0;
}
