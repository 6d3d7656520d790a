// The decisions of a connection about who answers: the station it latches
// onto and those it hangs up, the station remembered from before, keys that
// get no answer, and the claim that keeps a second client on this host off
// the same console.
#include "client/claim.h"
#include "client/latch.h"
#include "client/remember.h"
#include "client/scriptscan.h"
#include "client/silence.h"
#include "wire/frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// B is numerically lower than A, so a latch that preferred the lowest address would fail where A
// is expected to win by answering first.
const uint8_t A[6] = {2, 0, 0, 0, 0x0b, 1};
const uint8_t B[6] = {2, 0, 0, 0, 0x0a, 1};
const uint8_t C[6] = {2, 0, 0, 0, 0x0c, 1};
// The lowest bit of the first byte is set, which marks a group address; no single station can send
// from it.
const uint8_t GROUP[6] = {0x03, 0, 0, 0, 0, 1};

// An answer's payload, and a notice's as a server sends it.
const std::string PROMPT = "login: ";
// It differs from an ordinary answer in its payload alone, so the text is what latch_decide has to
// go by.
const std::string NOTICE = "\r\n[brantel-server: console 0 is in use by 02:00:00:00:00:09]\r\n";

// Unless a test passes another payload, the station answers with ordinary console output.
LatchVerdict decide(LatchState *s, const uint8_t sender[6], int64_t now,
                    const std::string &payload = PROMPT) {
  return latch_decide(s, sender, reinterpret_cast<const uint8_t *>(payload.data()), payload.size(),
                      now);
}

TEST(Latch, FirstAnswerWinsOthersHungUpAtMostOnceASecond) {
  LatchState s{};
  // The address is a good one. The answer is dropped because latch_asked has not been called, so
  // output that was already on its way cannot choose the station.
  EXPECT_EQ(decide(&s, A, 0), LATCH_DROP) << "nothing asked yet: unasked output";
  EXPECT_FALSE(s.latched);
  latch_asked(&s);
  EXPECT_EQ(decide(&s, GROUP, 0), LATCH_DROP) << "a group source names no station";
  EXPECT_FALSE(s.latched);
  EXPECT_EQ(decide(&s, A, 0), LATCH_TAKE);
  EXPECT_EQ(decide(&s, A, 1), LATCH_SHOW);
  EXPECT_EQ(decide(&s, B, 2), LATCH_HANG_UP);
  EXPECT_EQ(decide(&s, B, 3), LATCH_DROP) << "not again within a second";
  // The one-second limit is kept per station: C is hung up at 50 although B was hung up at 2.
  EXPECT_EQ(decide(&s, C, 50), LATCH_HANG_UP);
  EXPECT_EQ(decide(&s, A, 60), LATCH_SHOW);

  // Those that answer within a moment of each other share one line.
  std::string line;
  // The gathering time runs from the first hang-up, at 2, and C at 50 does not extend it.
  EXPECT_FALSE(latch_take_line(&s, 0, 2 + LATCH_GATHER_MS - 1, &line));
  // The caller can sleep until this moment; it is the same one at which latch_take_line first
  // gives the line.
  EXPECT_EQ(latch_tell_deadline(&s), 2 + LATCH_GATHER_MS);
  ASSERT_TRUE(latch_take_line(&s, 0, 2 + LATCH_GATHER_MS, &line));
  EXPECT_EQ(line,
            "brantel: console 0 answered from 3 stations; connected to 02:00:00:00:0b:01, hung up "
            "on 02:00:00:00:0a:01 and 02:00:00:00:0c:01 (give DESTMAC to choose)\n");
  EXPECT_FALSE(latch_take_line(&s, 0, 10000, &line)) << "said once";
  // Taking the line also clears the deadline, so a caller that waits on it is not woken again for
  // nothing.
  EXPECT_EQ(latch_tell_deadline(&s), DEADLINE_NONE);

  // However late a station goes on answering, it is hung up again, a
  // second after the last time, and not named again.
  EXPECT_EQ(decide(&s, B, 2 + LATCH_HANG_UP_EVERY_MS - 1), LATCH_DROP);
  EXPECT_EQ(decide(&s, B, 2 + LATCH_HANG_UP_EVERY_MS), LATCH_HANG_UP);
  EXPECT_EQ(decide(&s, B, 60000), LATCH_HANG_UP);
  EXPECT_FALSE(latch_take_line(&s, 0, 70000, &line));

  // A station that answers later gets a line of its own.
  const uint8_t D[6] = {2, 0, 0, 0, 0x0d, 1};
  // D is new after the first line was said, so the wording changes to "also answered" and leaves B
  // and C out.
  EXPECT_EQ(decide(&s, D, 80000), LATCH_HANG_UP);
  ASSERT_TRUE(latch_take_line(&s, 0, 80000 + LATCH_GATHER_MS, &line));
  EXPECT_EQ(line, "brantel: console 0 also answered from 02:00:00:00:0d:01; hung up on it "
                  "(connected to 02:00:00:00:0b:01)\n");
}

// A server's notice is shown from any station and never latches: another
// server refusing keys forged in our name must not become ours.
TEST(Latch, NoticesNeverLatch) {
  LatchState s{};
  latch_asked(&s);
  EXPECT_EQ(decide(&s, B, 0, NOTICE), LATCH_NOTICE);
  // Had the notice latched, A's answer below would be hung up and the session tied to a server
  // that refused it.
  EXPECT_FALSE(s.latched);
  EXPECT_EQ(decide(&s, A, 1), LATCH_TAKE);
  EXPECT_EQ(decide(&s, B, 2, NOTICE), LATCH_NOTICE) << "shown, not hung up";
  // From the station already latched, a notice is ordinary output.
  EXPECT_EQ(decide(&s, A, 3, NOTICE), LATCH_SHOW);
  // B sent nothing but notices, so it must not be counted among the stations that answered, or a
  // line would name it as hung up.
  EXPECT_EQ(s.other_count, 0);
}

// A station chosen before the first frame (a script's scan) is ours at once.
TEST(Latch, ChosenStationIsOursFromTheStart) {
  LatchState s{};
  // Takes the place of latch_asked. The first answer is then LATCH_SHOW and not LATCH_TAKE, as
  // nothing is left to choose.
  latch_choose(&s, B);
  EXPECT_EQ(decide(&s, B, 0), LATCH_SHOW);
  EXPECT_EQ(decide(&s, A, 1), LATCH_HANG_UP);
}

// A storm of forged stations: a bounded number of hang-ups, a few lines.
TEST(Latch, ForgedStormIsBounded) {
  LatchState s{};
  latch_asked(&s);
  ASSERT_EQ(decide(&s, A, 0), LATCH_TAKE);
  int hang_ups = 0, lines = 0;
  std::string line;
  for (int i = 0; i < 10000; i++) {
    // The last two bytes hold i, which gives 10000 different senders. The loop also uses i as the
    // time, so the storm lasts ten seconds.
    uint8_t forged[6] = {2, 1, 0, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
    if (decide(&s, forged, i) == LATCH_HANG_UP) hang_ups++;
    if (latch_take_line(&s, 7, i, &line)) lines++;
  }
  // Collects a line that was still gathering when the loop ended.
  if (latch_take_line(&s, 7, 20000, &line)) lines++;
  // Each forged station appears once, so the count equals the number of stations the latch can
  // remember. Those beyond it are dropped without a hang-up.
  EXPECT_EQ(hang_ups, LATCH_REMEMBERED);
  EXPECT_LE(lines, 3);
  EXPECT_EQ(decide(&s, A, 30000), LATCH_SHOW) << "ours still shown";
}

TEST(Latch, OnlyConnectionsWithoutOneStation) {
  // Fresh settings, with no DESTMAC and no scan, are the case in which the first answer has to
  // choose.
  ClientConfig cfg;
  config_init(&cfg);
  EXPECT_TRUE(latch_applies(&cfg));
  cfg.have_dest_mac = 1;
  memcpy(cfg.dest_mac, A, 6);
  EXPECT_FALSE(latch_applies(&cfg)) << "a DESTMAC chose already";
  memcpy(cfg.dest_mac, GROUP, 6);
  EXPECT_TRUE(latch_applies(&cfg)) << "a group DESTMAC names no one station";
  cfg.have_dest_mac = 0;
  // A scan wants the answers of many stations, so none may be latched onto.
  cfg.scan_mode = 1;
  EXPECT_FALSE(latch_applies(&cfg));
}

// Where the remembered station lives, and under which name.
TEST(Remember, PlaceAndFileName) {
  RememberPlace p;
  ASSERT_TRUE(remember_place("/state", "/home/u", &p));
  EXPECT_EQ(p.base, "/state");
  EXPECT_EQ(p.below, std::vector<std::string>({"brantel"}));
  // Unset, empty and relative are treated alike: each falls back to the home directory. The same p
  // is used again, so the call has to replace the parts in below and not add to them.
  for (const char *xdg : {static_cast<const char *>(nullptr), "", "relative/state"}) {
    ASSERT_TRUE(remember_place(xdg, "/home/u", &p)) << (xdg ? xdg : "unset");
    EXPECT_EQ(p.base, "/home/u");
    EXPECT_EQ(p.below, std::vector<std::string>({".local", "state", "brantel"}));
  }
  EXPECT_FALSE(remember_place(nullptr, nullptr, &p));
  EXPECT_FALSE(remember_place("", "relative", &p)) << "no absolute path: nowhere";

  // Slashes, control characters, a leading dot and '%' are escaped. Escaping '%' itself keeps
  // names apart: "a/b" gives "a%2Fb" while "a%2Fb" gives "a%252Fb". For ".." the first dot is
  // enough, as the result is neither hidden nor a step upwards.
  const struct {
    const char *ifname;
    int console;
    const char *name;
  } names[] = {
      {"eth1", 0, "eth1-console-0"},        {"eth1.100", 255, "eth1.100-console-255"},
      {"br-lan_2", 7, "br-lan_2-console-7"}, {"..", 0, "%2E.-console-0"},
      {".hidden", 1, "%2Ehidden-console-1"}, {"a/b", 0, "a%2Fb-console-0"},
      {"a%2Fb", 0, "a%252Fb-console-0"},     {"tab	here", 0, "tab%09here-console-0"},
  };
  for (const auto &n : names) EXPECT_EQ(remember_file_name(n.ifname, n.console), n.name);
}

TEST(Remember, FileHoldsOneStation) {
  uint8_t got[6];
  EXPECT_EQ(remember_text(A), "02:00:00:00:0b:01\n");
  ASSERT_TRUE(remember_parse(remember_text(A), got));
  EXPECT_EQ(memcmp(got, A, 6), 0);
  ASSERT_TRUE(remember_parse("02:00:00:00:0a:01", got)) << "without its line break";
  EXPECT_EQ(memcmp(got, B, 6), 0);
  // The whole text must be one address with at most one line break after it. The length of 18
  // keeps the zero byte after the 17 characters in the string. Broadcast and group addresses are
  // refused, as they name no one station.
  for (const std::string &bad : std::vector<std::string>{"", "\n", "02:00:00:00:0b\n", "02:00:00:00:0b:01\n\n",
                                "02:00:00:00:0b:01 \n", "ff:ff:ff:ff:ff:ff\n",
                                "03:00:00:00:00:01\n", std::string("02:00:00:00:0b:01\0", 18),
                                "root:x:0:0:root:/root:/bin/bash\n"}) {
    // A known value beforehand, so that a refused text which still wrote part of an address would
    // show.
    memcpy(got, C, 6);
    EXPECT_FALSE(remember_parse(bad, got)) << bad;
    EXPECT_EQ(memcmp(got, C, 6), 0) << "left alone";
  }
}

// What the user is told when a station answered.
TEST(Remember, LineNamesTheStationOrWarns) {
  ClientConfig cfg;
  config_init(&cfg);
  snprintf(cfg.ifname, sizeof cfg.ifname, "eth1");
  // The second argument is the station remembered from before, here none. The last is the reason
  // it could not be stored, and an empty one means it was.
  EXPECT_EQ(remember_line(&cfg, nullptr, A, ""),
            "brantel: console 0 on eth1: connected to 02:00:00:00:0b:01 (remembered; give DESTMAC to "
            "choose)\n");
  EXPECT_EQ(remember_line(&cfg, nullptr, A, "/s/brantel/eth1-console-0: a symbolic link, not followed"),
            "brantel: console 0 on eth1: connected to 02:00:00:00:0b:01 (not remembered: "
            "/s/brantel/eth1-console-0: a symbolic link, not followed; give DESTMAC to choose)\n");
  EXPECT_EQ(remember_line(&cfg, A, A, ""), "") << "the same station as before: nothing to say";
  const uint8_t forged[6] = {2, 0, 0, 0, 0, 0x77};
  cfg.console_number = 3;
  // A different station is reported, not refused, so the line has to tell the user how to leave
  // and how to choose.
  EXPECT_EQ(remember_line(&cfg, A, forged, ""),
            "brantel: WARNING: console 3 on eth1 answered from 02:00:00:00:00:77, not from "
            "02:00:00:00:0b:01 as before; if you did not expect this, press CTRL-] now and give "
            "DESTMAC\n");
}

// A script's scan: replies for our console from single stations, once each.
TEST(ScriptScan, OneStationOrTheRunEnds) {
  ClientConfig cfg;
  config_init(&cfg);
  snprintf(cfg.ifname, sizeof cfg.ifname, "eth1");
  EXPECT_TRUE(script_scan_applies(&cfg, false));
  // The second argument says whether a terminal is used; a script cannot be asked and has to
  // settle the station beforehand.
  EXPECT_FALSE(script_scan_applies(&cfg, true)) << "a terminal latches on the answer";
  cfg.have_dest_mac = 1;
  memcpy(cfg.dest_mac, A, 6);
  EXPECT_FALSE(script_scan_applies(&cfg, false)) << "a DESTMAC chose already";
  cfg.have_dest_mac = 0;
  EXPECT_EQ(script_scan_wait_ms(&cfg), SCRIPT_SCAN_MS);
  cfg.wait_ms = 300;
  EXPECT_EQ(script_scan_wait_ms(&cfg), 300);
  // The user's wait can shorten the scan, as 300 does, but not lengthen it.
  cfg.wait_ms = 5000;
  EXPECT_EQ(script_scan_wait_ms(&cfg), SCRIPT_SCAN_MS);

  ScriptScan s{};
  // With no station found the script gets the same line as a session that stays unanswered.
  EXPECT_EQ(script_scan_refusal(&cfg, &s), silence_line(&cfg, nullptr));
  const uint8_t reply[] = {FRAME_SCAN_REPLY, 0}, other_console[] = {FRAME_SCAN_REPLY, 1},
                output[] = {FRAME_CONSOLE_OUTPUT, 0, 0, 4};
  // None of these four may count: a reply for console 1, a frame of another type, a reply cut off
  // before its console number, and one from a group address.
  script_scan_note(&s, &cfg, other_console, 2, B);
  script_scan_note(&s, &cfg, output, 4, B);
  script_scan_note(&s, &cfg, reply, 1, B);
  script_scan_note(&s, &cfg, reply, 2, GROUP);
  EXPECT_EQ(s.count, 0);
  script_scan_note(&s, &cfg, reply, 2, A);
  // A second reply from A is no second station; counted twice, it would make a single server look
  // ambiguous.
  script_scan_note(&s, &cfg, reply, 2, A);
  EXPECT_EQ(s.count, 1);
  // An empty refusal means that exactly one station was found and the run may go on.
  EXPECT_EQ(script_scan_refusal(&cfg, &s), "");
  script_scan_note(&s, &cfg, reply, 2, B);
  script_scan_note(&s, &cfg, reply, 2, C);
  // The stations are named in the order they replied, not sorted: A, B, C.
  EXPECT_EQ(script_scan_refusal(&cfg, &s),
            "brantel: console 0 on eth1 is offered by 3 stations (02:00:00:00:0b:01, "
            "02:00:00:00:0a:01, 02:00:00:00:0c:01): give DESTMAC\n");
  // Forty more senders than the three already noted. The list stops at its limit, and the message
  // then says "or more" because the true number is no longer known.
  for (int i = 0; i < 40; i++) {
    const uint8_t forged[6] = {2, 9, 0, 0, 0, static_cast<uint8_t>(i)};
    script_scan_note(&s, &cfg, reply, 2, forged);
  }
  EXPECT_EQ(s.count, SCRIPT_SCAN_STATIONS);
  EXPECT_NE(script_scan_refusal(&cfg, &s).find("offered by 16 or more stations ("), std::string::npos);
}

TEST(Silence, SaidOnceUntilOutputComesAndStopsAgain) {
  SilenceWatch w{};
  EXPECT_EQ(silence_deadline(&w), DEADLINE_NONE) << "no keys, no clock";
  // The last argument tells whether an echo can be expected. Before the first output even keys
  // sent with false start the clock, as nothing has shown yet that a server is there.
  silence_keys_sent(&w, 1000, false);
  silence_keys_sent(&w, 1500, true);  // the first key counts
  // Measured from 1000. Had the keys at 1500 restarted the clock, someone who kept typing would
  // not be told.
  EXPECT_FALSE(silence_due(&w, 1000 + SILENCE_MS - 1));
  EXPECT_TRUE(silence_due(&w, 1000 + SILENCE_MS));
  // More keys after the message do not start the clock again; that takes output first.
  silence_keys_sent(&w, 4000, true);
  EXPECT_FALSE(silence_due(&w, 99999)) << "said once";
  EXPECT_FALSE(w.answered);
  // Output came, then the server went away: a line sent and nothing back.
  silence_output(&w);
  EXPECT_TRUE(w.answered);
  silence_keys_sent(&w, 100000, true);
  // Stops the clock started at 100000, so the check at 200000 finds nothing due.
  silence_output(&w);  // answered in time
  EXPECT_FALSE(silence_due(&w, 200000));
  // The same flag as in the first call, but output has come since, so these keys start no clock.
  silence_keys_sent(&w, 250000, false);  // a password typed: no echo, rightly
  EXPECT_FALSE(silence_due(&w, 260000));
  silence_keys_sent(&w, 300000, true);
  EXPECT_FALSE(silence_due(&w, 300000 + SILENCE_MS - 1));
  EXPECT_TRUE(silence_due(&w, 300000 + SILENCE_MS));

  ClientConfig cfg;
  config_init(&cfg);
  cfg.console_number = 7;
  snprintf(cfg.ifname, sizeof cfg.ifname, "eth1");
  EXPECT_EQ(silence_line(&cfg, nullptr),
            "brantel: no answer from console 7 on eth1 (no server offers it, or it is busy or "
            "stopped; \"brantel eth1 scan\" lists what answers)\n");
  // With a station given the line names it; comparing with position 0 checks that the message
  // starts this way.
  EXPECT_EQ(silence_line(&cfg, A).find("brantel: no answer from console 7 of 02:00:00:00:0b:01 on eth1 ("),
            0u);
}

TEST(Claim, NamesAndConflicts) {
  // A null station makes a claim on any station, spelled "any" where the address would stand.
  const std::string any = claim_name("eth1", 0, nullptr);
  const std::string to_a = claim_name("eth1", 0, A);
  const std::string to_b = claim_name("eth1", 0, B);
  EXPECT_EQ(any, "brantel/eth1/0/any");
  EXPECT_EQ(to_a, "brantel/eth1/0/02:00:00:00:0b:01");
  EXPECT_TRUE(claim_conflicts(any, any));
  EXPECT_TRUE(claim_conflicts(any, to_a)) << "any station conflicts either way round";
  EXPECT_TRUE(claim_conflicts(to_a, any));
  EXPECT_TRUE(claim_conflicts(to_a, to_a));
  EXPECT_FALSE(claim_conflicts(to_a, to_b)) << "two servers side by side";
  EXPECT_FALSE(claim_conflicts(any, claim_name("eth1", 1, nullptr)));
  EXPECT_FALSE(claim_conflicts(any, claim_name("eth2", 0, nullptr)));
  // Guards the separators: "eth" with console 10 and "eth1" with console 0 would look the same if
  // the parts were simply joined.
  EXPECT_FALSE(claim_conflicts(any, claim_name("eth", 10, nullptr)));
  // The same interface, console and station under another program's prefix is no claim of ours.
  EXPECT_FALSE(claim_conflicts(any, "other/eth1/0/any"));
}

// Only a real brantel's claim stops a client; squatted ones are named once.
TEST(Claim, SquattedClaimsDoNotCount) {
  ClaimHolder h;
  // The first argument says whether the client runs as root. Nothing is known of this holder yet,
  // and an unknown one does not stop a client.
  EXPECT_FALSE(claim_holder_counts(false, h)) << "nobody listens: not brantel";
  h.known = true;
  h.pid = 8669;
  h.uid = 65534;
  h.exe = "/usr/bin/python3";
  EXPECT_FALSE(claim_holder_counts(true, h));
  EXPECT_FALSE(claim_holder_counts(false, h));
  h.brantel = true;
  EXPECT_FALSE(claim_holder_counts(true, h)) << "root ignores another user's claim";
  EXPECT_TRUE(claim_holder_counts(false, h));
  h.uid = 0;
  // Root does respect a claim that is held by root.
  EXPECT_TRUE(claim_holder_counts(true, h));
  h.uid = 65534;
  h.brantel = false;
  ClientConfig cfg;
  config_init(&cfg);
  snprintf(cfg.ifname, sizeof cfg.ifname, "eth1");
  // The last argument is the number of further claims of this kind, put into the same line so that
  // many of them give a single warning.
  EXPECT_EQ(claim_squat_warning(&cfg, "brantel/eth1/0/any", h, 2),
            "brantel: WARNING: console 0 on eth1: the claim brantel/eth1/0/any is held by process "
            "8669 (uid 65534, /usr/bin/python3), which is not brantel; ignored (and 2 more such "
            "claims)\n");
  // A claim made in place of a squatted name keeps conflicting.
  EXPECT_TRUE(claim_conflicts("brantel/eth1/0/any~0123456789abcdef", claim_name("eth1", 0, A)));
  // The part from "~" on is left out of the comparison. What remains names B, and a claim on B
  // does not conflict with one on A.
  EXPECT_FALSE(claim_conflicts("brantel/eth1/0/02:00:00:00:0a:01~01", claim_name("eth1", 0, A)));
}

TEST(Claim, FoundInProcNetUnix) {
  // The '@' marks an abstract socket name, so the path below /run does not count although it ends
  // alike. Rows without a path or without the usual fields are passed over, and the last row must
  // be read without its line break.
  const std::string text =
      "Num       RefCount Protocol Flags    Type St Inode Path\n"
      "0000000000000000: 00000002 00000000 00010000 0001 01 1001 @brantel/eth1/0/any\n"
      "0000000000000000: 00000002 00000000 00010000 0001 01 1002 @brantel/eth1/0/02:00:00:00:0b:01\n"
      "0000000000000000: 00000002 00000000 00010000 0001 01 1003 @brantel/eth1/1/any\n"
      "0000000000000000: 00000002 00000000 00010000 0001 01 1004 /run/brantel/eth1/0/any\n"
      "0000000000000000: 00000003 00000000 00000000 0001 03 1005\n"
      "garbage @brantel/eth1/0/any\n"
      "0000000000000000: 00000002 00000000 00010000 0001 01 1006 @brantel/eth1/0/02:00:00:00:0a:01";
  // This name is in the table itself, as inode 1002, and must not be reported: a client would
  // otherwise be stopped by its own claim. claim_conflicts alone would match it.
  const std::string ours = claim_name("eth1", 0, A);
  EXPECT_EQ(claim_find_conflicts(text, ours),
            std::vector<std::string>({"brantel/eth1/0/any"}));
  // A claim on any station meets both claims on single ones, in table order. Its own name and the
  // claim on console 1 are left out.
  EXPECT_EQ(claim_find_conflicts(text, claim_name("eth1", 0, nullptr)),
            std::vector<std::string>(
                {"brantel/eth1/0/02:00:00:00:0b:01", "brantel/eth1/0/02:00:00:00:0a:01"}));

  ClientConfig cfg;
  config_init(&cfg);
  snprintf(cfg.ifname, sizeof cfg.ifname, "eth1");
  EXPECT_EQ(claim_refusal(&cfg, "brantel/eth1/0/02:00:00:00:0b:01", 4242),
            "brantel: console 0 on eth1 is already in use on this host by process 4242 (to "
            "02:00:00:00:0b:01)\n");
  // A process id of 0 stands for an unknown holder and gives "another process"; "any" in the claim
  // is written out as "any station".
  EXPECT_EQ(claim_refusal(&cfg, "brantel/eth1/0/any", 0),
            "brantel: console 0 on eth1 is already in use on this host by another process (to "
            "any station)\n");
}

}  // namespace
