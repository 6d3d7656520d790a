// The sandbox itself: the veth pair, frames between its ends, child
// processes on pipes and on a terminal, and the dropped privilege.
#include "tests/support/peer.h"
#include "tests/support/proc.h"
#include "tests/support/sandbox.h"

#include <net/if.h>

namespace {

constexpr uint16_t TEST_ETHERTYPE = 0x6811;
constexpr uint16_t OTHER_ETHERTYPE = 0x88b5;  // local experimental

using SandboxSmoke = SandboxTest;

TEST_F(SandboxSmoke, VethPairIsUpWithBothEnds) {
  int client = netns_link_flags(VETH_CLIENT_IF);
  int peer = netns_link_flags(VETH_PEER_IF);
  ASSERT_GE(client, 0);
  ASSERT_GE(peer, 0);
  EXPECT_TRUE(client & IFF_UP);
  EXPECT_TRUE(peer & IFF_UP);

  // Taking the link down and deleting it are told apart by the flags: a link that is down still
  // has flags, only without IFF_UP, while a deleted one gives -1.
  ASSERT_OK(netns_link_set_up(VETH_CLIENT_IF, false));
  EXPECT_FALSE(netns_link_flags(VETH_CLIENT_IF) & IFF_UP);

  ASSERT_OK(netns_link_delete(VETH_CLIENT_IF));
  EXPECT_EQ(netns_link_flags(VETH_CLIENT_IF), -1);
  // The two ends of a veth pair live and die together, so deleting the client's end removes the
  // peer's as well.
  EXPECT_EQ(netns_link_flags(VETH_PEER_IF), -1);
}

// Frames cross the pair in both directions with their headers whole; the
// EtherType filter drops other traffic and a sender does not see its own.
TEST_F(SandboxSmoke, FramesCrossThePair) {
  RawPeer peer, client;
  ASSERT_OK(rawpeer_open(&peer, VETH_PEER_IF));
  ASSERT_OK(rawpeer_open(&client, VETH_CLIENT_IF));

  // Sent first, so that the receive below finds this frame ahead of the wanted one and has to pass
  // over it.
  ASSERT_OK(
      rawpeer_send(&peer, eth_frame(VETH_CLIENT_MAC, VETH_PEER_MAC, OTHER_ETHERTYPE, {9, 9})));
  // The last two header bytes hold the length, high byte first, header included: 4 + 2 for "hi"
  // makes 0x0006.
  std::vector<uint8_t> body = {0x01, 0x00, 0x00, 0x06, 'h', 'i'};
  ASSERT_OK(rawpeer_send(&peer, eth_frame(VETH_CLIENT_MAC, VETH_PEER_MAC, TEST_ETHERTYPE, body)));

  EthFrame f;
  ASSERT_OK(rawpeer_recv(&client, &f, 2000, TEST_ETHERTYPE));
  EXPECT_EQ(mac_text(f.dst), "02:00:00:00:00:01");
  EXPECT_EQ(mac_text(f.src), "02:00:00:00:00:0a");
  EXPECT_EQ(f.ethertype, TEST_ETHERTYPE);
  EXPECT_EQ(hex_text(f.body), hex_text(body));
  // The peer sent a frame of this very type above, so a socket that saw its own traffic would
  // return it here; the wait has to run out instead.
  EXPECT_FALSE(rawpeer_recv(&peer, &f, 200, TEST_ETHERTYPE).ok);

  ASSERT_OK(rawpeer_send(
      &client, eth_frame(VETH_PEER_MAC, VETH_CLIENT_MAC, TEST_ETHERTYPE, console_body(4, 3, "a"))));
  ASSERT_OK(rawpeer_recv(&peer, &f, 2000, TEST_ETHERTYPE));
  EXPECT_EQ(mac_text(f.src), "02:00:00:00:00:01");
  // Type 4, console 3, length 4 + 1 = 0x0005, then 'a' as 0x61.
  EXPECT_EQ(hex_text(f.body), "04 03 00 05 61");
}

class SandboxSmokeMtu : public SandboxTest {
 protected:
  // googletest constructs the fixture before it calls SetUp(), so the options are in place by
  // then; setting them in the test body would be too late for a pair already made.
  SandboxSmokeMtu() {
    veth.client_up = false;
    veth.mtu = 1400;
  }
};

TEST_F(SandboxSmokeMtu, OptionsApply) {
  EXPECT_FALSE(netns_link_flags(VETH_CLIENT_IF) & IFF_UP);
  EXPECT_TRUE(netns_link_flags(VETH_PEER_IF) & IFF_UP);
  RawPeer peer;
  ASSERT_OK(rawpeer_open(&peer, VETH_PEER_IF));
  // 1400 bytes of body fit, 1401 do not.
  EXPECT_OK(rawpeer_send(&peer, eth_frame(VETH_CLIENT_MAC, VETH_PEER_MAC, TEST_ETHERTYPE,
                                          std::vector<uint8_t>(1400))));
  // The MTU does not count the 14-byte Ethernet header: a frame of 1414 bytes in all passes, one
  // of 1415 is refused.
  EXPECT_FALSE(rawpeer_send(&peer, eth_frame(VETH_CLIENT_MAC, VETH_PEER_MAC, TEST_ETHERTYPE,
                                             std::vector<uint8_t>(1401)))
                   .ok);
}

TEST_F(SandboxSmoke, ChildOnPipes) {
  Child p;
  ASSERT_OK(child_spawn(&p, "/bin/cat", {}));
  ASSERT_OK(child_write(&p, "ping\n"));
  ASSERT_OK(child_wait_for(&p, CHILD_STDOUT, "ping\n", 5000));
  // cat runs until its input ends, so without this the wait below would time out.
  child_close_stdin(&p);
  int code = -1;
  ASSERT_OK(child_wait_exit(&p, 5000, &code));
  EXPECT_EQ(code, 0);
}

TEST_F(SandboxSmoke, ChildOnTerminalSeesWindowSize) {
  Child p;
  ChildOptions opt;
  opt.pty = true;
  opt.rows = 40;
  opt.cols = 132;
  ASSERT_OK(child_spawn(&p, "/bin/stty", {"size"}, opt));
  int code = -1;
  ASSERT_OK(child_wait_exit(&p, 5000, &code));
  EXPECT_EQ(code, 0);
  // stty prints rows before columns; two different numbers would show them swapped.
  EXPECT_EQ(text_lines(p.out), std::vector<std::string>{"40 132"});
}

TEST_F(SandboxSmoke, HangingChildIsKilledOnTimeout) {
  Child p;
  ASSERT_OK(child_spawn(&p, "/bin/cat", {}));
  int code = -1;
  EXPECT_FALSE(child_wait_exit(&p, 200, &code).ok);
  // Nothing in the test kills cat, whose input is still open, so the timed-out wait itself must
  // have ended it.
  EXPECT_FALSE(child_running(&p));
}

// Without CAP_NET_ADMIN even root in the namespace cannot set link flags.
TEST_F(SandboxSmoke, DroppedNetAdminCannotSetFlags) {
  const char *ip = "/usr/sbin/ip";
  ChildOptions dropped;
  dropped.drop_net_admin = true;
  {
    Child p;
    ASSERT_OK(child_spawn(&p, ip, {"link", "set", "dev", VETH_CLIENT_IF, "down"}, dropped));
    int code = -1;
    ASSERT_OK(child_wait_exit(&p, 5000, &code));
    EXPECT_NE(code, 0) << child_describe(&p);
    EXPECT_TRUE(netns_link_flags(VETH_CLIENT_IF) & IFF_UP);
  }
  // The same command with the privilege kept is the control: its success shows that the failure
  // above came from the dropped capability, not from a missing tool or a wrong argument.
  Child p;
  ASSERT_OK(child_spawn(&p, ip, {"link", "set", "dev", VETH_CLIENT_IF, "down"}));
  int code = -1;
  ASSERT_OK(child_wait_exit(&p, 5000, &code));
  EXPECT_EQ(code, 0) << child_describe(&p);
  EXPECT_FALSE(netns_link_flags(VETH_CLIENT_IF) & IFF_UP);
}

}  // namespace
