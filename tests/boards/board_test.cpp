// Real firmware behind brantel-server -s, under QEMU without KVM and
// without a network: Debian's U-Boot on the arm virt machine, and a Debian
// kernel with busybox's getty and login on a pc. Each board's serial port
// is a pseudo-terminal that the real server serves on the peer end of the
// veth pair; the real brantel runs on a terminal of its own on the client
// end and is typed into as a person would. The board starts paused and runs
// only once the server holds its line and brantel is attached, so the
// console log and the screen both hold everything it printed. The server's
// lock files go to a private tmpfs on /run/lock, not the machine's own.
#include "tests/boards/guest.h"
#include "tests/support/server_fixture.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <regex>

namespace {

constexpr int BOOT_WAIT_MS = 90000;     // power-on to a prompt, emulated on a loaded machine

// What the console printed to this client: its terminal less the banner's
// line (which ends in "\n" or "\r\n").
std::string screen(const Child &client) {
  const size_t at = client.out.find(BANNER);
  const size_t end = at == std::string::npos ? at : client.out.find('\n', at);
  return end == std::string::npos ? client.out : client.out.substr(end + 1);
}

// A -T console log without its stamps; fails when a line lacks one.
testing::AssertionResult unstamped(const std::string &log, std::string *out) {
  static const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d )");
  constexpr size_t STAMP_LEN = 30;
  out->clear();
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find('\n', at);
    end = end == std::string::npos ? log.size() : end + 1;
    if (end - at < STAMP_LEN || !std::regex_match(log.substr(at, STAMP_LEN), stamp))
      return testing::AssertionFailure() << "log line without a stamp: " << log.substr(at, end - at);
    out->append(log, at + STAMP_LEN, end - at - STAMP_LEN);
    at = end;
  }
  return testing::AssertionSuccess();
}

class Boards : public ServerSandbox {
 protected:
  std::string dir;  // console logs and the initramfs
  Guest guest;

  void SetUp() override {
    const std::string missing = board_missing_package();
    if (!missing.empty()) {
      if (guest_required("BRANTEL_REQUIRE_BOARDS")) FAIL() << "board tests need " << missing;
      GTEST_SKIP() << "board tests need " << missing;
    }
    ServerSandbox::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_TRUE(sandbox_private_tmpfs("/run/lock", "mode=1777"));
    char tmpl[] = "/tmp/brantel-boards-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }

  void TearDown() override {
    ServerSandbox::TearDown();
    if (!dir.empty()) {
      std::string cmd = "rm -rf '" + dir + "'";
      EXPECT_EQ(system(cmd.c_str()), 0);
    }
  }

  // brantel-server serves the board's serial port as console 0, logging
  // it with stamps; settings go after the device (",logout=...").
  testing::AssertionResult serve(const std::string &settings) {
    return server_spawn(&server, {"-v", "-l", dir, "-T", "-s", "0:" + guest.pty + settings, VETH_PEER_IF},
                        "console 0: opened " + guest.pty);
  }

  // brantel on a terminal of its own, attached to console 0.
  testing::AssertionResult connect(Child *client) {
    const int attached = text_count(server.err, "console 0: attached");
    // The server answered before: the screen holds the board's bytes alone.
    testing::AssertionResult r = remember_station(VETH_CLIENT_IF, 0, VETH_PEER_MAC);
    if (!r) return r;
    r = as_assertion(child_spawn(client, BRANTEL_BIN, {VETH_CLIENT_IF, "0"}, on_pty()));
    if (!r) return r;
    r = as_assertion(child_wait_for(client, CHILD_STDOUT, BANNER, WAIT_MS));
    if (!r) return r;
    return as_assertion(
        child_wait_for(&server, CHILD_STDERR, "console 0: attached", WAIT_MS, attached + 1));
  }

  // The console log holds exactly what the client's screen shows, once
  // both have settled (the board is quiet at a prompt, though its last
  // bytes may still be on their way to either).
  void expect_log_is_screen(Child *client) {
    const std::string log_path = dir + "/console-0.log";
    std::string logged, shown;
    for (long long deadline = clock_now_ms() + WAIT_MS; clock_now_ms() < deadline;) {
      ASSERT_TRUE(unstamped(file_text(log_path), &logged));
      shown = screen(*client);
      if (logged == shown) break;
      child_pump(client, 50);
    }
    EXPECT_EQ(logged, shown);
  }
};

// U-Boot from power-on: its autoboot is stopped by a key, and its prompt
// answers version (the banner's version line again) and echoes a token.
TEST_F(Boards, UBootPromptAnswersVersionAndEcho) {
  ASSERT_TRUE(guest_start(&guest, QEMU_ARM, {"-M", "virt", "-bios", UBOOT_QEMU_ARM}));
  ASSERT_TRUE(serve(""));
  Child client;
  ASSERT_TRUE(connect(&client));
  ASSERT_TRUE(guest_continue(&guest));

  ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, "Hit any key to stop autoboot", BOOT_WAIT_MS));
  ASSERT_TRUE(type_then_wait(&client, " ", "=> ", BOOT_WAIT_MS));
  const std::string shown = screen(client);
  const size_t banner = shown.find("U-Boot 20");
  ASSERT_NE(banner, std::string::npos) << shown;
  const std::string version = shown.substr(banner, shown.find('\r', banner) - banner);

  ASSERT_TRUE(type_then_wait(&client, "version\r", "=> "));
  EXPECT_EQ(text_count(client.out, version + "\r\n"), 2) << client.out;
  EXPECT_NE(client.out.find("\nGNU ld "), std::string::npos) << client.out;
  const std::string token = fresh_token("tok-");
  ASSERT_TRUE(type_then_wait(&client, "echo " + token + "\r", "=> "));
  EXPECT_NE(client.out.find("\n" + token + "\r\n=> "), std::string::npos) << client.out;

  expect_log_is_screen(&client);
  EXPECT_TRUE(brantel_leave(&client, WAIT_MS));
}

// Linux with busybox's getty and login: a user the test made logs in with
// the password it chose, 2000 lines arrive whole and in order, and after
// CTRL-] (with the shell still printing) the serial logout setting ends the
// shell, so the next station meets a fresh login:, not the first user's
// shell: its screen begins with the prompt and holds no byte of the last
// session, neither its lines still on their way nor the board's answer to
// the logout.
TEST_F(Boards, LinuxLoginLongOutputAndLogoutOnHangUp) {
  const GuestUser user{"ada", fresh_token("pw-")};
  const std::string initrd = dir + "/initrd.cpio";
  ASSERT_TRUE(guest_make_initramfs(initrd, user));
  ASSERT_TRUE(guest_start(&guest, QEMU_X86_64,
                          {"-m", "256", "-no-reboot", "-kernel", board_kernel(), "-initrd",
                           initrd, "-append", "console=ttyS0 quiet panic=-1"}));
  ASSERT_TRUE(serve(",logout=\\x03exit\\r,ready=board login:\\x20"));
  Child first;
  ASSERT_TRUE(connect(&first));
  ASSERT_TRUE(guest_continue(&guest));

  const std::string prompt = "ada@board:~$ ";
  ASSERT_OK(child_wait_for(&first, CHILD_STDOUT, "board login: ", BOOT_WAIT_MS));
  ASSERT_TRUE(type_then_wait(&first, user.name + "\r", "Password: "));
  ASSERT_TRUE(type_then_wait(&first, user.password + "\r", prompt));
  ASSERT_TRUE(type_then_wait(&first, "id\r", prompt));
  EXPECT_NE(first.out.find("\nuid=1000(ada) gid=1000(ada)"), std::string::npos) << first.out;

  ASSERT_TRUE(type_then_wait(&first, "seq 1 2000; echo end-$((6*7))\r", prompt));
  std::string lines;
  for (int i = 1; i <= 2000; i++) lines += std::to_string(i) + "\r\n";
  EXPECT_NE(first.out.find("\r\n" + lines + "end-42\r\n" + prompt), std::string::npos)
      << "2000 lines not whole and in order: ..." << tail(first.out);

  expect_log_is_screen(&first);
  // Left while the shell prints a line every few milliseconds.
  ASSERT_TRUE(type_then_wait(&first,
                             "i=0; while [ $i -lt 2000 ]; do echo tail-$i; i=$((i+1)); "
                             "sleep 0.01; done\r",
                             "tail-20\r\n"));
  ASSERT_TRUE(brantel_leave(&first, WAIT_MS));

  // The shell is gone before anyone types: a fresh login: is what the next
  // station sees, and what it types is a user name, not a command.
  Child next;
  ASSERT_OK(child_wait_for(&server, CHILD_STDERR, "console 0: handed over (ready string seen)",
                           COMMAND_WAIT_MS));
  ASSERT_TRUE(connect(&next));
  ASSERT_OK(child_wait_for(&next, CHILD_STDOUT, "board login: ", COMMAND_WAIT_MS));
  child_pump(&next, 500);  // anything more the board would print
  EXPECT_EQ(screen(next), "board login: ");
  ASSERT_TRUE(type_then_wait(&next, "id\r", "Password: "));
  EXPECT_EQ(next.out.find("uid="), std::string::npos) << next.out;
  for (const char *last : {"tail-", "ada", "exit", "logout", "^C"})
    EXPECT_EQ(next.out.find(last), std::string::npos) << last << " in: " << next.out;
  // The console log keeps what the next station was not shown, marked.
  EXPECT_NE(file_text(dir + "/console-0.log").find(" [discarded] "), std::string::npos);
}

}  // namespace
