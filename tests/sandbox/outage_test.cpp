// brantel on a terminal while its interface goes away and comes back, as
// when an adapter is re-plugged or a driver reloaded: the session and raw
// mode stay, one line says the interface is gone and one that it is back,
// nothing spins meanwhile, keys typed meanwhile are dropped and counted,
// and the close key works throughout.
#include "plumbing/clock.h"
#include "tests/support/peer.h"
#include "tests/support/proc.h"
#include "tests/support/sandbox.h"
#include "wire/frame.h"

#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Lines on a raw terminal end in CR LF.
const std::string GONE = "brantel: bt0 is gone; waiting for it to return (CTRL-] closes)\r\n";
const std::string BACK = "brantel: bt0 is back\r\n";

using Bytes = std::vector<uint8_t>;

class Outage : public PeerTest {
 protected:
  void start() {
    ChildOptions opt;
    opt.pty = true;
    opt.rows = 30;
    opt.cols = 90;
    ASSERT_OK(child_spawn(&client, BRANTEL_BIN, {VETH_CLIENT_IF}, opt));
    ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, BANNER_CRLF, WAIT_MS));
    ASSERT_TRUE(next_frame_is(&peer, {FRAME_WINDOW_SIZE, 0, 30, 90}));
  }

  // Deletes the veth pair (the peer's end goes with it) and waits for the
  // line that says so.
  void take_link_away() {
    rawpeer_close(&peer);
    ASSERT_OK(netns_link_delete(VETH_CLIENT_IF));
    ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, GONE, WAIT_MS));
  }

  Child client;
};

// Deleted and created again: a new index, down until brantel brings it up.
TEST_F(Outage, InterfaceRecreatedCarriesTheSessionOn) {
  start();
  ASSERT_OK(child_write(&client, "a"));
  ASSERT_TRUE(next_frame_is(&peer, {FRAME_CONSOLE_INPUT, 0, 0, 5, 'a'}));
  const unsigned old_index = if_nametoindex(VETH_CLIENT_IF);
  take_link_away();

  // Keys typed while it is gone go nowhere, and waiting costs nothing.
  ASSERT_OK(child_write(&client, "lost"));
  EXPECT_TRUE(waits_without_spinning(&client, 2500)) << "without an interface";
  ASSERT_TRUE(child_running(&client)) << child_describe(&client);

  VethOptions again;
  again.client_up = false;
  ASSERT_OK(netns_make_veth(again));
  ASSERT_OK(rawpeer_open(&peer, VETH_PEER_IF));
  ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, BACK, WAIT_MS));
  EXPECT_NE(if_nametoindex(VETH_CLIENT_IF), old_index) << "not a new interface";
  EXPECT_NE(netns_link_flags(VETH_CLIENT_IF) & IFF_UP, 0) << "brantel brings it up";
  // The size is reported on the new link first, then keys and output flow.
  ASSERT_TRUE(next_frame_is(&peer, {FRAME_WINDOW_SIZE, 0, 30, 90}));
  ASSERT_OK(child_write(&client, "b"));
  ASSERT_TRUE(next_frame_is(&peer, {FRAME_CONSOLE_INPUT, 0, 0, 5, 'b'}));
  ASSERT_OK(rawpeer_send(&peer, eth_frame(VETH_CLIENT_MAC, VETH_PEER_MAC, CONSOLE_ETHERTYPE,
                                          console_body(FRAME_CONSOLE_OUTPUT, 0, "reply"))));
  ASSERT_OK(child_wait_for(&client, CHILD_STDOUT, "reply", WAIT_MS));
  // Nothing answered 'a' meanwhile, which was said: the first output since
  // brings the window size once more.
  ASSERT_TRUE(next_frame_is(&peer, {FRAME_WINDOW_SIZE, 0, 30, 90}));

  ASSERT_OK(child_write(&client, "\x1d"));
  ASSERT_TRUE(next_frame_is(&peer, {FRAME_HANGUP, 0}));
  int code = -1;
  ASSERT_OK(child_wait_exit(&client, WAIT_MS, &code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(text_count(client.out, "is gone"), 1) << client.out;
  EXPECT_EQ(text_count(client.out, "is back"), 1) << client.out;
  EXPECT_EQ(text_count(client.out, "failed"), 0) << client.out;
  // The loss line comes after the terminal is put back.
  EXPECT_NE(client.out.find("brantel: input lost: 4 bytes typed while the interface was gone"),
            std::string::npos)
      << client.out;
}

// The close key ends the run while the interface is gone, without trying
// a hang-up that nobody would hear.
TEST_F(Outage, CloseKeyWorksWhileGone) {
  start();
  take_link_away();
  ASSERT_OK(child_write(&client, "\x1d"));
  int code = -1;
  ASSERT_OK(child_wait_exit(&client, WAIT_MS, &code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(text_count(client.out, "sendto failed"), 0) << client.out;
}

}  // namespace
