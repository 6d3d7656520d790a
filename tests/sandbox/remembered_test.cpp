// The user knows who answered. A station that forges an address and echoes
// keys captures a connection without DESTMAC whose real console is silent;
// the user's screen names it the first time, and warns, naming both, when
// a later connection is answered by another station than before, before
// any key goes to it. The file that remembers the station is the user's
// alone and never followed through a symbolic link.
#include "tests/support/peer.h"
#include "tests/support/proc.h"
#include "tests/support/sandbox.h"
#include "plumbing/clock.h"
#include "wire/frame.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

const uint8_t FORGED[6] = {2, 0, 0, 0, 0, 0x77};
const uint8_t REAL[6] = {2, 0, 0, 0, 0x0b, 1};

std::string state_dir(void) { return std::string(getenv("XDG_STATE_HOME")) + "/brantel"; }
std::string state_file(void) { return state_dir() + "/" + VETH_CLIENT_IF + "-console-0"; }

std::string read_whole(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

unsigned mode_of(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class Remembered : public PeerTest {
 protected:
  void send_output(const std::string &payload) {
    ASSERT_OK(rawpeer_send(&peer, eth_frame(VETH_CLIENT_MAC, FORGED, CONSOLE_ETHERTYPE,
                                            console_body(FRAME_CONSOLE_OUTPUT, 0, payload))));
  }

  // The next console-input frame the client sends.
  testing::AssertionResult next_keys(EthFrame *f) {
    const long long until = clock_now_ms() + WAIT_MS;
    while (clock_now_ms() < until) {
      testing::AssertionResult r = as_assertion(rawpeer_recv(&peer, f, WAIT_MS, CONSOLE_ETHERTYPE));
      if (!r) return r;
      if (!f->body.empty() && f->body[0] == FRAME_CONSOLE_INPUT) return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "no keys";
  }

  // A user on a terminal meets a silent console and presses Enter; the
  // forged station echoes it with a prompt of its own, and the user types
  // the name at once. Returns the screen as it stood when the first key
  // reached the station that answered.
  void silent_console_captured(Child *client, std::string *screen_at_first_key) {
    ASSERT_OK(child_spawn(client, BRANTEL_BIN, {VETH_CLIENT_IF, "0"}, on_pty()));
    ASSERT_OK(child_wait_for(client, CHILD_STDOUT, BANNER, WAIT_MS));
    ASSERT_OK(child_write(client, "\r"));
    EthFrame f;
    ASSERT_TRUE(next_keys(&f));
    ASSERT_EQ(mac_text(f.dst), "ff:ff:ff:ff:ff:ff") << "before the answer keys go to everyone";
    send_output("\r\nlogin: ");
    ASSERT_OK(child_wait_for(client, CHILD_STDOUT, "login: ", WAIT_MS));
    ASSERT_OK(child_write(client, "root\r"));
    ASSERT_TRUE(next_keys(&f));
    ASSERT_EQ(mac_text(f.dst), mac_text(FORGED));
    child_pump(client, 1);  // only what was written before the key went out
    *screen_at_first_key = client->out;
  }
};

// The first time: the screen names the station that answered, before its
// prompt, and the file remembering it is the user's alone.
TEST_F(Remembered, FirstAnswerNamedAndRemembered) {
  Child client;
  std::string screen;
  silent_console_captured(&client, &screen);
  if (HasFatalFailure()) return;
  const std::string line = "brantel: console 0 on bt0: connected to 02:00:00:00:00:77 "
                           "(remembered; give DESTMAC to choose)\r\n";
  const size_t at = screen.find(line);
  ASSERT_NE(at, std::string::npos) << screen;
  EXPECT_LT(at, screen.find("login: ")) << screen;
  EXPECT_EQ(read_whole(state_file()), "02:00:00:00:00:77\n");
  EXPECT_EQ(mode_of(state_file()), 0600u);
  EXPECT_EQ(mode_of(state_dir()), 0700u);
  ASSERT_TRUE(brantel_leave(&client, WAIT_MS));
  EXPECT_EQ(text_count(client.out, "connected to"), 1) << client.out;

  // With a DESTMAC nothing is remembered or said.
  Child chosen;
  ASSERT_OK(child_spawn(&chosen, BRANTEL_BIN, {VETH_CLIENT_IF, "0", mac_text(REAL)}, on_pty()));
  ASSERT_OK(child_wait_for(&chosen, CHILD_STDOUT, BANNER, WAIT_MS));
  send_output("\r\nlogin: ");
  ASSERT_OK(rawpeer_send(&peer, eth_frame(VETH_CLIENT_MAC, REAL, CONSOLE_ETHERTYPE,
                                          console_body(FRAME_CONSOLE_OUTPUT, 0, "real$ "))));
  ASSERT_OK(child_wait_for(&chosen, CHILD_STDOUT, "real$ ", WAIT_MS));
  ASSERT_TRUE(brantel_leave(&chosen, WAIT_MS));
  EXPECT_EQ(chosen.out.find("brantel: "), std::string::npos) << chosen.out;
  EXPECT_EQ(read_whole(state_file()), "02:00:00:00:00:77\n");
}

// Another station than the one remembered: the warning is on the screen
// before any key reaches it, and the remembered station stays.
TEST_F(Remembered, ChangedAnswererWarnedBeforeAnyKey) {
  ASSERT_EQ(mkdir(state_dir().c_str(), 0700), 0);
  std::ofstream(state_file()) << mac_text(REAL) << "\n";
  Child client;
  std::string screen;
  silent_console_captured(&client, &screen);
  if (HasFatalFailure()) return;
  const std::string warning =
      "brantel: WARNING: console 0 on bt0 answered from 02:00:00:00:00:77, not from "
      "02:00:00:00:0b:01 as before; if you did not expect this, press CTRL-] now and give "
      "DESTMAC\r\n";
  const size_t at = screen.find(warning);
  ASSERT_NE(at, std::string::npos) << screen;
  EXPECT_LT(at, screen.find("login: ")) << screen;
  EXPECT_EQ(screen.find("(remembered"), std::string::npos) << screen;
  ASSERT_TRUE(brantel_leave(&client, WAIT_MS));
  EXPECT_EQ(text_count(client.out, "WARNING"), 1) << client.out;
  EXPECT_EQ(read_whole(state_file()), "02:00:00:00:0b:01\n");
}

// A symbolic link planted in the file's place is not followed, neither to
// read nor to write, and the line says so; here for a script, whose
// station a scan chooses before any input goes out.
TEST_F(Remembered, PlantedLinkNotFollowed) {
  ASSERT_EQ(mkdir(state_dir().c_str(), 0700), 0);
  const std::string target = std::string(getenv("XDG_STATE_HOME")) + "/target";
  std::ofstream(target) << mac_text(REAL) << "\n";
  ASSERT_EQ(symlink(target.c_str(), state_file().c_str()), 0);
  Child script;
  ASSERT_OK(child_spawn(&script, BRANTEL_BIN, {"-w", "1", VETH_CLIENT_IF, "0"}));
  ASSERT_TRUE(answer_scan(0, FORGED));
  const std::string line = "brantel: console 0 on bt0: connected to 02:00:00:00:00:77 (not "
                           "remembered: " + state_file() +
                           ": a symbolic link, not followed; give DESTMAC to choose)\n";
  ASSERT_OK(child_wait_for(&script, CHILD_STDERR, line, WAIT_MS));
  EXPECT_EQ(script.err.find("WARNING"), std::string::npos) << "the link's target was read";
  ASSERT_OK(child_write(&script, "id\r"));
  EthFrame f;
  ASSERT_TRUE(next_keys(&f));
  EXPECT_EQ(mac_text(f.dst), mac_text(FORGED));
  child_close_stdin(&script);
  int code = -1;
  ASSERT_OK(child_wait_exit(&script, WAIT_MS, &code));
  EXPECT_EQ(read_whole(target), "02:00:00:00:0b:01\n");
  struct stat st;
  ASSERT_EQ(lstat(state_file().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is left as it was";
}

}  // namespace
