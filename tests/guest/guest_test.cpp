// The Debian package on a Debian machine running systemd: a guest under
// QEMU (emulated, no KVM) boots a root file system that mmdebstrap made
// from Debian's packages (cached between runs, see rootfs.sh) with the
// package built from this tree beside it, and the test drives it as an
// operator would, from a root shell on the guest's serial port: installs
// the package, configures a login console as brantel-server(8) says,
// enables the unit. From the host, in the test's own network namespace
// (the guest's NIC is a tap on a bridge with the veth pair), a user runs
// brantel on a terminal, logs in on that console, becomes root and repairs
// the machine; the hang-up leaves nothing of the session; then the
// operator reloads, stops and purges.
#include "tests/boards/guest.h"
#include "tests/support/server_fixture.h"

#include <glob.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <random>

namespace {

constexpr int BOOT_WAIT_MS = 120000;  // power-on to the serial root shell
constexpr const char *GUEST_MAC = "52:54:00:b7:00:01";
constexpr const char *TAP_IF = "gtap0";
constexpr const char *BRIDGE_IF = "gbr0";
constexpr const char *LOGIN_CONSOLE = "exec /sbin/agetty --noclear - 115200 xterm-256color";

// The package make_package.sh built, or empty.
std::string built_package(void) {
  glob_t g{};
  std::string found;
  const std::string pattern = std::string(BRANTEL_GUEST_DEB_DIR) + "/brantel_*.deb";
  if (glob(pattern.c_str(), 0, nullptr, &g) == 0 && g.gl_pathc == 1) found = g.gl_pathv[0];
  globfree(&g);
  return found;
}

// What the guest test lacks on this machine, as one line; empty when none.
std::string guest_missing(void) {
  if (access(QEMU_X86_64, X_OK) != 0) return "qemu-system-x86 (no " + std::string(QEMU_X86_64) + ")";
  if (board_kernel().empty()) return "linux-image-amd64 (no /boot/vmlinuz-*)";
  if (system("command -v mmdebstrap >/dev/null && command -v cpio >/dev/null") != 0)
    return "mmdebstrap and cpio";
  if (built_package().empty())
    return "the package (no brantel_*.deb in " + std::string(BRANTEL_GUEST_DEB_DIR) +
           ": dpkg-dev installed? ctest -R guest_package)";
  return "";
}

// The kernel's version from its file name (/boot/vmlinuz-6.1.0-61-amd64).
std::string kernel_version(const std::string &kernel) {
  return kernel.substr(kernel.find("vmlinuz-") + 8);
}

class GuestSystem : public SandboxTest {
 protected:
  std::string dir;  // the run's initramfs
  Child qemu;       // its standard input and output are the serial port
  int commands = 0;
  size_t done = 0;  // the serial output up to the end of the last command's

  void SetUp() override {
    const std::string missing = guest_missing();
    if (!missing.empty()) {
      if (guest_required("BRANTEL_REQUIRE_GUEST")) FAIL() << "the guest test needs " << missing;
      GTEST_SKIP() << "the guest test needs " << missing;
    }
    SandboxTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    char tmpl[] = "/tmp/brantel-guest-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    // The guest's NIC and the veth pair's peer end on one bridge: brantel
    // on the client end reaches the guest as it would across a switch.
    ASSERT_OK(netns_ip({"tuntap", "add", TAP_IF, "mode", "tap"}));
    ASSERT_OK(netns_ip({"link", "add", BRIDGE_IF, "type", "bridge"}));
    for (const char *port : {TAP_IF, VETH_PEER_IF})
      ASSERT_OK(netns_ip({"link", "set", port, "master", BRIDGE_IF}));
    for (const char *link : {TAP_IF, BRIDGE_IF}) ASSERT_OK(netns_link_set_up(link, true));
  }

  void TearDown() override {
    child_kill(&qemu);
    if (HasFailure()) {
      std::string serial = qemu.out;
      serial.erase(std::remove(serial.begin(), serial.end(), '\r'), serial.end());
      fprintf(stderr, "--- the guest's serial port:\n%s\n--- end\n", serial.c_str());
    }
    SandboxTest::TearDown();
    if (!dir.empty()) {
      std::string cmd = "rm -rf '" + dir + "'";
      EXPECT_EQ(system(cmd.c_str()), 0);
    }
  }

  // The cached root file system, then the package as /root/brantel.deb.
  testing::AssertionResult make_initramfs(std::string *path) {
    Child build;
    const char *cache = getenv("BRANTEL_GUEST_CACHE");
    testing::AssertionResult r = as_assertion(
        child_spawn(&build, "/bin/sh",
                    {BRANTEL_GUEST_ROOTFS_SH, cache != nullptr ? cache : "/var/cache/brantel-tests",
                     kernel_version(board_kernel())}));
    if (!r) return r;
    int code = -1;
    r = as_assertion(child_wait_exit(&build, 600000, &code));
    if (!r) return r;
    if (code != 0) return testing::AssertionFailure() << "rootfs.sh: " << child_describe(&build);
    const std::string rootfs = build.out.substr(0, build.out.find('\n'));
    const std::string deb = file_text(built_package());
    if (deb.empty()) return testing::AssertionFailure() << "cannot read " << built_package();
    *path = dir + "/initrd.cpio";
    std::ifstream in(rootfs, std::ios::binary);
    std::ofstream out(*path, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    const std::string extra = cpio_archive({{"root/brantel.deb", S_IFREG | 0644, deb}});
    if (!out.write(extra.data(), static_cast<std::streamsize>(extra.size())) || !out.flush())
      return testing::AssertionFailure() << "cannot write " << *path;
    return testing::AssertionSuccess();
  }

  // Boots the guest and waits for its root shell on the serial port, then
  // makes it a plain sh without echo or prompt, so that the port carries
  // only what each command prints.
  void boot(void) {
    std::string initrd;
    ASSERT_TRUE(make_initramfs(&initrd));
    const std::string nic = std::string("tap,id=n0,ifname=") + TAP_IF + ",script=no,downscript=no";
    ASSERT_OK(child_spawn(
        &qemu, QEMU_X86_64,
        {"-nodefaults", "-display", "none", "-accel", "tcg", "-smp", "2", "-m", "1024",
         "-no-reboot", "-kernel", board_kernel(), "-initrd", initrd, "-append",
         "console=ttyS0 rdinit=/sbin/init quiet loglevel=1 panic=-1 systemd.show_status=0",
         "-netdev", nic, "-device", std::string("virtio-net-pci,netdev=n0,mac=") + GUEST_MAC,
         "-serial", "stdio", "-monitor", "none"}));
    ASSERT_OK(child_wait_for(&qemu, CHILD_STDOUT, "root@guest:~# ", BOOT_WAIT_MS));
    ASSERT_OK(child_write(&qemu, "exec /bin/sh\n"));
    // Nothing waits for a key: no pager, no colours.
    run("stty -echo; PS1=''; PS2=''; export SYSTEMD_PAGER=cat PAGER=cat SYSTEMD_COLORS=0");
  }

  // Runs a command line in the guest's root shell; its output (without
  // '\r') in *out and its exit status, or -1 when it did not end in time.
  int run(const std::string &command, std::string *out = nullptr,
          int timeout_ms = COMMAND_WAIT_MS) {
    const std::string n = std::to_string(++commands);
    // The marker as it is typed differs from the marker printed, in case
    // the terminal still echoes.
    const std::string marker = "@@" + n + ":";
    if (!child_write(&qemu, command + "\necho \"@@$((" + n + ")):$?@@\"\n").ok) return -1;
    if (!child_wait_for(&qemu, CHILD_STDOUT, marker, timeout_ms).ok) return -1;
    const size_t at = qemu.out.find(marker, done);
    if (at == std::string::npos) return -1;
    size_t end = qemu.out.find("@@", at + marker.size());
    for (long long deadline = clock_now_ms() + WAIT_MS;
         end == std::string::npos && clock_now_ms() < deadline;
         end = qemu.out.find("@@", at + marker.size()))
      child_pump(&qemu, 20);
    if (end == std::string::npos) return -1;
    std::string text = qemu.out.substr(done, at - done);
    const int status = atoi(qemu.out.c_str() + at + marker.size());
    done = end + 2;
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    if (text.size() > 0 && text[0] == '\n') text.erase(0, 1);
    if (out != nullptr) *out = text;
    return status;
  }

  // Runs a command that must succeed; returns its output.
  std::string must(const std::string &command, int timeout_ms = COMMAND_WAIT_MS) {
    std::string out;
    const int status = run(command, &out, timeout_ms);
    EXPECT_EQ(status, 0) << command << "\n" << out
                         << (status < 0 ? "\nthe serial port: ..." + tail(qemu.out) : "");
    return out;
  }

  // Runs a command once a second until it succeeds or timeout_ms passes.
  testing::AssertionResult eventually(const std::string &command, int timeout_ms) {
    std::string out;
    for (long long deadline = clock_now_ms() + timeout_ms;;) {
      if (run(command, &out) == 0) return testing::AssertionSuccess();
      if (clock_now_ms() > deadline)
        return testing::AssertionFailure() << "never true: " << command << "\n" << out;
      run("sleep 1");
    }
  }

  // The guest's NIC, by its address.
  std::string guest_nic(void) {
    std::string out = must(std::string("grep -l '^") + GUEST_MAC +
                           "$' /sys/class/net/*/address | cut -d/ -f5");
    return out.substr(0, out.find('\n'));
  }

  // brantel on a terminal of its own, attached to the guest's console.
  void connect(Child *client, int console) {
    ASSERT_OK(child_spawn(client, BRANTEL_BIN,
                          {VETH_CLIENT_IF, std::to_string(console), GUEST_MAC}, on_pty()));
    ASSERT_OK(child_wait_for(client, CHILD_STDOUT, BANNER, WAIT_MS));
  }

  // At the console's login prompt: an empty Enter gives a new prompt, then
  // `user` logs in and becomes root with su, and as root repairs the
  // machine: a file under /etc, one in the user's home, a service
  // restarted. Leaves a job of the user's running with nohup, and hangs up.
  void log_in_repair_hang_up(Child *client, const std::string &user,
                             const std::string &password, const std::string &root_password,
                             const std::string &token) {
    ASSERT_OK(child_wait_for(client, CHILD_STDOUT, "guest login: ", COMMAND_WAIT_MS));
    ASSERT_TRUE(type_then_wait(client, "\r", "guest login: "));
    ASSERT_TRUE(type_then_wait(client, user + "\r", "Password: "));
    // The user's bash prompt, in Debian's colours, ends in "$ "; root's is
    // "guest:~# ".
    const std::string prompt = "$ ";
    ASSERT_TRUE(type_then_wait(client, password + "\r", prompt));
    ASSERT_TRUE(type_then_wait(client, "nohup sleep 1000 >/dev/null 2>&1 &\r", prompt));
    ASSERT_TRUE(type_then_wait(client, "su -\r", "Password: "));
    ASSERT_TRUE(type_then_wait(client, root_password + "\r", "guest:~# "));
    ASSERT_TRUE(type_then_wait(client,
                               "echo " + token + " >/etc/brantel-repair && touch /home/" + user +
                                   "/from-root && systemctl restart systemd-journald && "
                                   "echo repaired-$((6*7))\r",
                               "guest:~# "));
    EXPECT_NE(client->out.find("repaired-42\r\n"), std::string::npos) << tail(client->out);
    EXPECT_EQ(must("cat /etc/brantel-repair"), token + "\n");
    must("test -e /home/" + user + "/from-root");
    ASSERT_TRUE(brantel_leave(client, WAIT_MS));
    // Nothing of the session is left: none of the user's processes, no su,
    // no login session.
    EXPECT_TRUE(eventually("! pgrep -u " + user + " >/dev/null && ! pgrep -x su >/dev/null", 15000))
        << must("ps -eo user,pid,args");
    EXPECT_TRUE(eventually("! loginctl list-sessions --no-legend | grep -qw " + user, 15000));
  }
};

// The package as an operator upgrading from earlier versions runs it: the
// plain unit from /etc/default/brantel-server, the login drop-in copied
// from the examples. A reload keeps that server running (it has no file to
// re-read); a stop leaves no console program; the purge removes the logs
// and keeps the operator's drop-in.
TEST_F(GuestSystem, DefaultFileLoginConsoleRepairsTheMachine) {
  ASSERT_NO_FATAL_FAILURE(boot());
  const std::string nic = guest_nic();
  ASSERT_FALSE(nic.empty());
  const std::string user = "ada", password = fresh_token("pw-"), root_password = fresh_token("rt-");
  must("useradd -m -s /bin/bash " + user + " && echo '" + user + ":" + password +
       "' | chpasswd && echo 'root:" + root_password + "' | chpasswd");

  must("dpkg -i /root/brantel.deb >/dev/null", 60000);
  EXPECT_EQ(must("systemctl is-enabled brantel-server.service || true"), "disabled\n");
  must("mkdir -p /etc/systemd/system/brantel-server.service.d && "
       "cp /usr/share/doc/brantel/examples/brantel-server-login.conf "
       "/etc/systemd/system/brantel-server.service.d/login.conf && systemctl daemon-reload");
  must("echo \"BRANTEL_SERVER_OPTS=\\\"-v -l /var/log/brantel -c '0:" + std::string(LOGIN_CONSOLE) +
       "' " + nic + "\\\"\" >/etc/default/brantel-server");
  must("systemctl enable --now brantel-server.service", 60000);
  const std::string pid = must("systemctl show -P MainPID brantel-server.service");

  Child client;
  ASSERT_NO_FATAL_FAILURE(connect(&client, 0));
  ASSERT_NO_FATAL_FAILURE(log_in_repair_hang_up(&client, user, password, root_password,
                                                fresh_token("fixed-")));

  must("systemctl reload brantel-server.service");
  run("sleep 1");
  EXPECT_EQ(must("systemctl is-active brantel-server.service"), "active\n");
  EXPECT_EQ(must("systemctl show -P MainPID brantel-server.service"), pid);
  EXPECT_NE(must("journalctl -u brantel-server.service -o cat").find("reload only reopens the logs"),
            std::string::npos);

  must("systemctl stop brantel-server.service", 60000);
  EXPECT_EQ(run("pgrep -f 'agetty --noclear -'"), 1) << must("ps -eo user,pid,args");
  must("test -s /var/log/brantel/console-0.log");
  must("dpkg --purge brantel >/dev/null", 60000);
  must("test ! -e /var/log/brantel && test ! -e /usr/sbin/brantel-server && "
       "test -e /etc/systemd/system/brantel-server.service.d/login.conf && "
       "test ! -e /etc/default/brantel-server");
}

}  // namespace

namespace {

// The package as brantel-server(8) tells a new operator to run it: one
// instance of the template unit on the guest's NIC, its configuration in
// /etc/brantel/NIC.conf with a login console, the login drop-in for every
// instance. After the repair and the hang-up, a second user session stays
// through a reload that adds a console (which then answers a scan); a stop
// leaves no console program; the purge removes the logs and keeps the
// operator's own files.
TEST_F(GuestSystem, TemplateUnitLoginConsoleRepairsAndReloads) {
  ASSERT_NO_FATAL_FAILURE(boot());
  const std::string nic = guest_nic();
  ASSERT_FALSE(nic.empty());
  const std::string unit = "brantel-server@" + nic + ".service";
  const std::string conf = "/etc/brantel/" + nic + ".conf";
  const std::string dropin = "/etc/systemd/system/brantel-server@.service.d/login.conf";
  const std::string user = "ada", password = fresh_token("pw-"), root_password = fresh_token("rt-");
  must("useradd -m -s /bin/bash " + user + " && echo '" + user + ":" + password +
       "' | chpasswd && echo 'root:" + root_password + "' | chpasswd");

  must("dpkg -i /root/brantel.deb >/dev/null", 60000);
  must("test -f /etc/brantel/brantel-server.conf");
  must("mkdir -p " + dropin.substr(0, dropin.rfind('/')) +
       " && cp /usr/share/doc/brantel/examples/brantel-server-login.conf " + dropin +
       " && systemctl daemon-reload");
  // No interface line: the instance's name is the interface.
  must("printf '%s\\n' verbose 'log-dir /var/log/brantel/" + nic + "' 'console 0 name=login program " +
       LOGIN_CONSOLE + "' >" + conf);
  must("systemctl enable --now " + unit, 60000);
  EXPECT_EQ(must("systemctl is-active " + unit), "active\n");
  const std::string pid = must("systemctl show -P MainPID " + unit);

  Child client;
  ASSERT_NO_FATAL_FAILURE(connect(&client, 0));
  ASSERT_NO_FATAL_FAILURE(log_in_repair_hang_up(&client, user, password, root_password,
                                                fresh_token("fixed-")));

  // A session in progress on console 0 through a reload that adds console 1.
  Child second;
  ASSERT_NO_FATAL_FAILURE(connect(&second, 0));
  ASSERT_OK(child_wait_for(&second, CHILD_STDOUT, "guest login: ", COMMAND_WAIT_MS));
  ASSERT_TRUE(type_then_wait(&second, user + "\r", "Password: "));
  ASSERT_TRUE(type_then_wait(&second, password + "\r", "$ "));
  ASSERT_TRUE(type_then_wait(&second, "X=kept\r", "$ "));
  must("echo 'console 1 name=top keep program top -d 2' >>" + conf);
  must("systemctl reload " + unit);
  EXPECT_TRUE(eventually("journalctl -u " + unit + " -o cat | grep -q 'reloaded " + conf +
                             ": 1 console added (1), 1 unchanged'",
                         10000))
      << must("journalctl -u " + unit + " -o cat | tail -5");
  EXPECT_EQ(must("systemctl show -P MainPID " + unit), pid);
  ASSERT_TRUE(type_then_wait(&second, "echo $X-$((6*7))\r", "kept-42"));
  ASSERT_TRUE(brantel_leave(&second, WAIT_MS));
  Child scan;
  ASSERT_OK(child_spawn(&scan, BRANTEL_BIN, {"-w", "3", VETH_CLIENT_IF, "scan"}));
  int code = -1;
  ASSERT_OK(child_wait_exit(&scan, 10000, &code));
  EXPECT_EQ(code, 0) << child_describe(&scan);
  for (const char *console : {"Console: 0 ", "Console: 1 "})
    EXPECT_NE(scan.out.find(std::string(console) + GUEST_MAC), std::string::npos) << scan.out;

  must("systemctl stop " + unit, 60000);
  EXPECT_EQ(must("systemctl is-active " + unit + " || true"), "inactive\n");
  EXPECT_EQ(run("pgrep -f 'agetty --noclear -'"), 1) << must("ps -eo user,pid,args");
  must("test -s /var/log/brantel/" + nic + "/console-0.log");
  must("dpkg --purge brantel >/dev/null", 60000);
  must("test ! -e /var/log/brantel && test ! -e /usr/sbin/brantel-server && test ! -e "
       "/etc/brantel/brantel-server.conf && test -e " + dropin + " && test -e " + conf);
}

}  // namespace
