// Several people at one console: a station with a right chooses by typing
// a line (w, j or t and Enter); a watcher is sent what the owner is sent
// and its keys go nowhere, a joiner's keys reach the console, a take-over
// keeps the session; everyone at the console is told who comes and goes.
// Every station here is a forged address on the raw peer.
#include "tests/support/server_fixture.h"

#include <unistd.h>

#include <array>
#include <thread>

namespace {

const uint8_t W1[6] = {0x02, 0, 0, 0, 0, 0xb1};
const uint8_t W2[6] = {0x02, 0, 0, 0, 0, 0xb2};
const uint8_t JOINER[6] = {0x02, 0, 0, 0, 0, 0xc1};
const uint8_t TAKER[6] = {0x02, 0, 0, 0, 0, 0xd1};
const uint8_t STRANGER[6] = {0x02, 0, 0, 0, 0, 0xe1};

const std::string NOTICE = "\r\n[brantel-server: ";

class ServerShare : public ServerStation {
 protected:
  void send(const uint8_t from[6], const std::vector<uint8_t> &body) {
    ASSERT_OK(rawpeer_send(&peer, station_frame(from, body)));
  }
  // Each key a frame of its own, as a terminal sends them.
  void type(const uint8_t from[6], const std::string &keys) {
    for (char k : keys) send(from, keys_body(std::string(1, k)));
  }
  std::string seen(const uint8_t station[6]) { return h.text[mac_text(station)]; }
  bool wait_for(const uint8_t station[6], const std::string &needle) {
    return hear(&peer, &h, station, needle, WAIT_MS, 0);
  }

  void attach_owner() {
    send(OWNER, keys_body("echo owner-$((2+2))\r"));
    ASSERT_TRUE(wait_for(OWNER, "owner-4")) << server.err;
  }
  // The station chooses, one key a frame, and is told so.
  void choose(const uint8_t who[6], char letter, const std::string &told) {
    type(who, std::string(1, letter) + "\r");
    ASSERT_TRUE(wait_for(who, told)) << seen(who) << server.err;
  }
};

// A station without a right is told today's words, now on its window size
// too; one with rights is offered exactly those it has.
TEST_F(ServerShare, TheNoticeOffersOnlyWhatTheStationMay) {
  const std::string rights =
      ",watch=any,join=02:00:00:00:00:c1+02:00:00:00:00:d1,take=02:00:00:00:00:d1";
  ASSERT_TRUE(start_server({{0, SHELL, false, rights}, {1, SHELL}}));
  attach_owner();
  send(OWNER, keys_body("echo one-$((1+1))\r", 1));
  ASSERT_TRUE(hear(&peer, &h, OWNER, "one-2", WAIT_MS)) << server.err;
  for (const uint8_t *who : {W1, JOINER, TAKER}) send(who, {0x06, 0x00, 33, 99});
  send(STRANGER, {0x06, 0x01, 33, 99});
  for (const uint8_t *who : {W1, JOINER, TAKER, STRANGER})
    ASSERT_TRUE(hear(&peer, &h, who, "]\r\n", WAIT_MS)) << mac_text(who) << server.err;
  const std::string in_use = NOTICE + "console 0 is in use by 02:00:00:00:00:a1 since ";
  EXPECT_EQ(seen(W1).rfind(in_use, 0), 0u) << seen(W1);
  EXPECT_NE(seen(W1).find(" s); type w and Enter to watch]\r\n"), std::string::npos) << seen(W1);
  EXPECT_NE(seen(JOINER).find(" s); type w and Enter to watch, j to join]\r\n"),
            std::string::npos)
      << seen(JOINER);
  EXPECT_NE(seen(TAKER).find(" s); type w and Enter to watch, j to join, t to take over]\r\n"),
            std::string::npos)
      << seen(TAKER);
  const std::string stranger = seen(STRANGER);
  EXPECT_EQ(stranger.rfind(NOTICE + "console 1 is in use by 02:00:00:00:00:a1 since ", 0), 0u)
      << stranger;
  EXPECT_NE(stranger.find(" s); it frees when they leave or after 600 s idle]\r\n"),
            std::string::npos)
      << stranger;
  // Lines that are not a choice choose nothing, and nothing of them is run.
  type(W1, "top\r");
  type(W1, "who\r");
  send(STRANGER, keys_body("w\r", 1));  // no right on console 1
  send(OWNER, keys_body("echo after-$((3+3))\r"));
  ASSERT_TRUE(wait_for(OWNER, "after-6"));
  hear_for(&peer, &h, 500);
  EXPECT_EQ(seen(W1).find("watching"), std::string::npos) << seen(W1);
  EXPECT_EQ(seen(OWNER).find("top"), std::string::npos) << seen(OWNER);
  EXPECT_EQ(seen(OWNER).find("is watching"), std::string::npos) << seen(OWNER);
  EXPECT_EQ(text_count(server.err, "watching"), 0) << server.err;
}

// Two watchers and a joiner at a console a third owns; everyone sees who
// comes and goes. The watchers are sent the owner's output byte for byte
// from their notice on, and their keys and window sizes go nowhere; the
// joiner's keys reach the shell. A watcher's hang-up ends its watching
// only; the owner's hang-up lets everyone go.
TEST_F(ServerShare, WatchersSeeTheOwnersOutputAndJoinersType) {
  ASSERT_TRUE(start_server({{0, SHELL, false, ",watch=any,join=02:00:00:00:00:c1"}}, {"-d", "99"}));
  attach_owner();
  choose(W1, 'w', "keys are not sent]\r\n");
  EXPECT_EQ(seen(W1).substr(seen(W1).find(NOTICE + "watching")),
            NOTICE + "watching console 0, owned by 02:00:00:00:00:a1; your keys are not sent]\r\n");
  ASSERT_TRUE(wait_for(OWNER, "02:00:00:00:00:b1 is watching console 0]"));
  choose(W2, 'w', "keys are not sent");
  ASSERT_TRUE(wait_for(W2, "also here: 02:00:00:00:00:b1 watching]\r\n")) << seen(W2);
  ASSERT_TRUE(wait_for(OWNER, "02:00:00:00:00:b2 is watching console 0]"));
  ASSERT_TRUE(wait_for(W1, "02:00:00:00:00:b2 is watching console 0]"));
  choose(JOINER, 'j', "your keys are sent too");
  for (const uint8_t *who : {OWNER, W1, W2})
    ASSERT_TRUE(wait_for(who, "02:00:00:00:00:c1 joined console 0]")) << mac_text(who);

  // The directory console and the status block say who is there.
  const std::string there = "watched by 02:00:00:00:00:b1, 02:00:00:00:00:b2; joined by "
                            "02:00:00:00:00:c1";
  send(STRANGER, {0x06, 99, 24, 80});
  ASSERT_TRUE(hear(&peer, &h, STRANGER, "connect with:", WAIT_MS, 99)) << seen(STRANGER);
  EXPECT_NE(seen(STRANGER).find("in use by 02:00:00:00:00:a1 since "), std::string::npos);
  EXPECT_NE(seen(STRANGER).find(" s); " + there + "\r\n"), std::string::npos) << seen(STRANGER);
  child_signal(&server, SIGUSR2);
  EXPECT_OK(child_wait_for(&server, CHILD_STDERR, " s; " + there + ";", WAIT_MS));

  // A watcher's keys and window size go nowhere; it is reminded once.
  send(W1, {0x06, 0x00, 33, 99});
  send(W1, keys_body("echo WATCHER-KEYS\r"));
  send(W1, keys_body("echo WATCHER-AGAIN\r"));
  ASSERT_TRUE(wait_for(W1, "joined console 0]\r\n" + NOTICE +
                               "watching console 0, owned by 02:00:00:00:00:a1; your keys are not "
                               "sent]\r\n"))
      << seen(W1);
  // The joiner types; then the owner prints a long run, and everyone's
  // copy from the owner's mark on is the same.
  send(JOINER, keys_body("echo joined-$((3+4))\r"));
  ASSERT_TRUE(wait_for(OWNER, "joined-7"));
  send(OWNER, keys_body("echo mark-$((1+1)); seq 1 4000; stty size; echo end-$((2+2))\r"));
  for (const uint8_t *who : {OWNER, W1, W2, JOINER})
    ASSERT_TRUE(wait_for(who, "end-4")) << mac_text(who) << tail(seen(who));
  hear_for(&peer, &h, 300);
  const auto from_mark = [&](const uint8_t *who) {
    const std::string &all = h.text[mac_text(who)];
    const size_t at = all.find("mark-2");
    return at == std::string::npos ? std::string() : all.substr(at);
  };
  const std::string owner_copy = from_mark(OWNER);
  EXPECT_NE(owner_copy.find("3999\r\n4000\r\n24 80\r\n"), std::string::npos) << tail(owner_copy);
  EXPECT_EQ(from_mark(W1), owner_copy);
  EXPECT_EQ(from_mark(W2), owner_copy);
  EXPECT_EQ(from_mark(JOINER), owner_copy);
  EXPECT_EQ(seen(OWNER).find("WATCHER"), std::string::npos) << seen(OWNER);
  EXPECT_EQ(text_count(seen(W1), "your keys are not sent"), 2) << seen(W1);

  // W2 leaves; the others are told, and W2 is sent nothing more.
  send(W2, {0x02, 0x00});
  for (const uint8_t *who : {OWNER, W1, JOINER})
    ASSERT_TRUE(wait_for(who, "02:00:00:00:00:b2 stopped watching console 0]")) << mac_text(who);
  const size_t w2_had = seen(W2).size();
  send(OWNER, keys_body("echo still-$((5+5))\r"));
  ASSERT_TRUE(wait_for(W1, "still-10"));
  EXPECT_EQ(seen(W2).size(), w2_had);

  // The owner hangs up: the watcher and the joiner are let go.
  send(OWNER, {0x02, 0x00});
  for (const uint8_t *who : {W1, JOINER})
    ASSERT_TRUE(wait_for(who, NOTICE + "console 0: the session ended]\r\n")) << mac_text(who);
  EXPECT_OK(child_wait_for(&server, CHILD_STDERR, "detached 02:00:00:00:00:a1", WAIT_MS));
  EXPECT_EQ(text_count(server.err, "attached 02:00:00:00:00:b"), 0) << server.err;
}

// A station takes over a session left open: the shell and its variable go
// on, the old owner is told and is a station like any other, the watcher
// stays and is told.
TEST_F(ServerShare, TakeOverKeepsTheSession) {
  char dir[] = "/tmp/brantel-share-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string logs = dir;
  ASSERT_TRUE(start_server({{0, SHELL, false, ",watch=any,take=02:00:00:00:00:d1"}},
                           {"-l", logs}));
  attach_owner();
  send(OWNER, keys_body("KEPT=kept-$((40+2)); echo set\r"));
  ASSERT_TRUE(wait_for(OWNER, "set\r\n"));
  choose(W1, 'w', "keys are not sent]");
  choose(TAKER, 't', "you took over console 0 from 02:00:00:00:00:a1; the session goes on");
  ASSERT_TRUE(wait_for(OWNER, NOTICE + "console 0 taken over by 02:00:00:00:00:d1]\r\n"))
      << seen(OWNER);
  ASSERT_TRUE(wait_for(W1, "02:00:00:00:00:d1 took over console 0]"));
  EXPECT_NE(seen(TAKER).find("also here: 02:00:00:00:00:b1 watching"), std::string::npos);
  send(TAKER, keys_body("echo \"$KEPT\"\r"));
  ASSERT_TRUE(wait_for(TAKER, "kept-42")) << seen(TAKER);
  ASSERT_TRUE(wait_for(W1, "kept-42"));
  // The old owner's keys are refused now, with today's notice.
  const size_t had = seen(OWNER).size();
  send(OWNER, keys_body("echo OLD-OWNER\r"));
  ASSERT_TRUE(wait_for(OWNER, "is in use by 02:00:00:00:00:d1"));
  EXPECT_EQ(seen(OWNER).find("kept-42", had), std::string::npos);
  send(TAKER, keys_body("echo probe-$((1+2))\r"));
  ASSERT_TRUE(wait_for(TAKER, "probe-3"));
  EXPECT_EQ(seen(TAKER).find("OLD-OWNER"), std::string::npos);
  EXPECT_OK(child_wait_for(&server, CHILD_STDERR,
                           "console 0: 02:00:00:00:00:d1 took over from 02:00:00:00:00:a1",
                           WAIT_MS));
  EXPECT_EQ(text_count(server.err, "hung up"), 0) << server.err;
  // The console log holds the session, never a notice.
  const std::string log = file_text(logs + "/console-0.log");
  EXPECT_NE(log.find("kept-42"), std::string::npos) << log;
  EXPECT_EQ(log.find("brantel-server"), std::string::npos) << log;
  unlink((logs + "/console-0.log").c_str());
  rmdir(logs.c_str());
}

// Eight watch; a ninth is told the console is full, and is sent nothing
// else. None of it ever goes to a group address.
TEST_F(ServerShare, TheNinthIsRefused) {
  ASSERT_TRUE(start_server({{0, SHELL, false, ",watch=any"}}));
  attach_owner();
  std::vector<std::array<uint8_t, 6>> guests;
  for (uint8_t k = 0; k < 9; k++) guests.push_back({0x02, 0, 0, 0, 0x5e, k});
  for (size_t k = 0; k < 8; k++) choose(guests[k].data(), 'w', "keys are not sent");
  choose(guests[8].data(), 'w', NOTICE + "console 0 is full: 8 already watch or join it]\r\n");
  send(OWNER, keys_body("echo more-$((4+4))\r"));
  ASSERT_TRUE(wait_for(guests[7].data(), "more-8"));
  hear_for(&peer, &h, 300);
  EXPECT_EQ(seen(guests[8].data()).find("more-8"), std::string::npos);
  EXPECT_EQ(text_count(seen(OWNER), "is watching console 0"), 8) << seen(OWNER);
  EXPECT_EQ(h.group_frames, 0);
}

// A watcher whose station went away without a hang-up is let go once
// nothing is heard from it for the idle time; a watcher that presses a key
// now and then stays.
TEST_F(ServerShare, ASilentWatcherIsLetGoAfterTheIdleTime) {
  ASSERT_TRUE(start_server({{0, SHELL, false, ",watch=any"}}, {"-i", "2"}));
  attach_owner();
  choose(W1, 'w', "keys are not sent]");
  choose(W2, 'w', "keys are not sent");
  for (int k = 0; k < 6; k++) {  // the owner and W2 are heard from; W1 is not
    send(OWNER, keys_body("\r"));
    send(W2, {0x06, 0x00, 24, 80});
    hear_for(&peer, &h, 500);
  }
  ASSERT_TRUE(wait_for(W1, NOTICE + "console 0: nothing heard from you for 2 s: no longer "
                                    "watching; type w and Enter to watch again]\r\n"))
      << seen(W1);
  ASSERT_TRUE(wait_for(OWNER, "02:00:00:00:00:b1 stopped watching console 0]"));
  ASSERT_TRUE(wait_for(W2, "02:00:00:00:00:b1 stopped watching console 0]"));
  EXPECT_EQ(seen(W2).find("nothing heard from you"), std::string::npos);
}

}  // namespace
