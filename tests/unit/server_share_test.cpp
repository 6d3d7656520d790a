// The rules of sharing a console: which line chooses, split how across
// frames, with which right, from which state; and what the console's
// settings look like on the command line.
#include "server/core/config_file.h"
#include "server/core/options.h"
#include "server/core/share_rules.h"
#include "server/core/state.h"
#include "tests/support/received.h"
#include "wire/frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The stations differ in their last byte alone, and the settings in the tables below spell the
// same addresses as text: GUEST is 02:00:00:00:00:0b.
const uint8_t OWNER[6] = {0x02, 0, 0, 0, 0, 0x0a};
const uint8_t GUEST[6] = {0x02, 0, 0, 0, 0, 0x0b};
constexpr long long T0 = 1000000;

// Builds the payload of a console-input frame. The last header byte is the length with the four
// header bytes included, so "w\r" gives 6. Being one byte, it limits the text to 251 characters.
std::vector<uint8_t> keys(const std::string &text) {
  std::vector<uint8_t> b = {FRAME_CONSOLE_INPUT, 0, 0, static_cast<uint8_t>(4 + text.size())};
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

// What the station is at console 0 after its frames.
enum Outcome { REFUSED, WATCHES, JOINED, OWNS };

// Runs the sharing rules without a socket. frame() hands a payload to server_dispatch, carries out
// the actions it returns and collects what stations are told, while outcome() reads the result
// from the state. The state lasts from frame to frame, which lets a test split one choice over
// several.
struct Share : ::testing::Test {
  ServerState state;
  ServerActions actions;
  std::vector<uint8_t> received;
  // In milliseconds, moved on by 10 after each frame.
  long long now = T0;
  std::vector<ShareTell> tells;
  std::string written;  // input the console was given from GUEST

  // Goes through the command-line parser, so ",watch=any" is read as "0,watch=any:sh". The state
  // starts afresh, but now, tells and written keep their values. A failed assertion leaves just
  // this function, and the test body goes on.
  void configure(const std::string &settings) {
    ServerConfig cfg;
    cfg.verbose = 0;
    cfg.idle_s = 600;
    cfg.ifname = "x";
    ServerConsoleOption option;
    std::string why;
    ASSERT_EQ(server_parse_console_option(("0" + settings + ":sh").c_str(), &option, &why), 0)
        << settings << ": " << why;
    cfg.consoles = {option};
    server_state_init(&state, &cfg);
  }
  void frame(const uint8_t *from, std::vector<uint8_t> body) {
    received = std::move(body);
    const ServerReceived rx = received_frame(received, from, now, CONSOLE_ETHERTYPE, PACKET_HOST);
    server_dispatch(&state, &rx, &actions);
    for (int i = 0; i < actions.count; i++) {
      const ServerAction &a = actions.list[i];
      // Applied before the sharing rules, so share_apply sees the console with its attachment
      // already changed by this action.
      server_apply_attachment(&state, &a);
      // The owner's input is left out, so written shows whether a guest's keys got through.
      if (a.kind == SERVER_ACT_WRITE_INPUT && memcmp(a.station, GUEST, 6) == 0)
        written.append(reinterpret_cast<const char *>(a.bytes), a.count);
      ShareTold told;
      share_apply(&state, &a, &told);
      // Appended action by action, which keeps the tells in the order they arose, over several
      // frames too.
      tells.insert(tells.end(), told.tells.begin(), told.tells.end());
    }
    now += 10;
  }
  Outcome outcome() const {
    const ServerConsole &c = state.consoles[0];
    // Ownership is looked at first, so a station that took the console over counts as OWNS
    // whatever the guest list holds.
    if (c.attached && memcmp(c.station, GUEST, 6) == 0) return OWNS;
    const int g = share_find_guest(&c.share, GUEST);
    // Neither owner nor guest. This also covers a station whose line has not ended yet, such as
    // "w" without Enter.
    if (g < 0) return REFUSED;
    return c.share.guests[static_cast<size_t>(g)].mode == SHARE_JOINED ? JOINED : WATCHES;
  }
};

struct ChoiceCase {
  const char *what;
  const char *settings;
  std::vector<std::string> before;  // frames typed first (a state to start from)
  std::vector<std::string> frames;  // then these, one frame each
  Outcome outcome;
};

TEST_F(Share, WhichLineChoosesWhat) {
  // A choice is a whole line of exactly one letter. That is why "t", "o", "p" and Enter in four
  // frames do not take the console over although take=any is given, and why "W" and "w " are
  // refused.
  const ChoiceCase cases[] = {
      {"w and Enter in one frame", ",watch=any", {}, {"w\r"}, WATCHES},
      {"w, then Enter in a frame of its own", ",watch=any", {}, {"w", "\r"}, WATCHES},
      {"CR LF from a client that sends both", ",watch=any", {}, {"w\r\n"}, WATCHES},
      {"a line before it that chooses nothing", ",watch=any", {}, {"ls\r", "w\r"}, WATCHES},
      {"a longer word", ",watch=any", {}, {"who\r"}, REFUSED},
      {"top at a busy console", ",watch=any,join=any,take=any", {}, {"t", "o", "p", "\r"},
       REFUSED},
      {"a letter not yet ended", ",watch=any", {}, {"w"}, REFUSED},
      {"capital W", ",watch=any", {}, {"W\r"}, REFUSED},
      {"a space after it", ",watch=any", {}, {"w \r"}, REFUSED},
      {"w without the right", ",join=any", {}, {"w\r"}, REFUSED},
      {"j with it", ",join=any", {}, {"j\r"}, JOINED},
      {"j with only the watch right", ",watch=any", {}, {"j\r"}, REFUSED},
      {"t with it", ",take=02:00:00:00:00:0b", {}, {"t\r"}, OWNS},
      {"t with the right for another station", ",take=02:00:00:00:00:0c", {}, {"t\r"}, REFUSED},
      {"a right listed among others", ",watch=02:00:00:00:00:0c+02:00:00:00:00:0b", {}, {"w\r"},
       WATCHES},
      {"a watcher that joins", ",watch=any,join=any", {"w\r"}, {"j\r"}, JOINED},
      {"a watcher that takes over", ",watch=any,take=any", {"w\r"}, {"t\r"}, OWNS},
      {"a watcher's other keys", ",watch=any,join=any", {"w\r"}, {"ls\r"}, WATCHES},
      {"a joiner's j goes to the console", ",join=any,take=any", {"j\r"}, {"t\r"}, JOINED},
  };
  for (const ChoiceCase &k : cases) {
    SCOPED_TRACE(k.what);
    // A new state for each row, so no guest or half-typed line carries over.
    configure(k.settings);
    written.clear();
    // The owner's keys attach it first; without them GUEST would meet a free console and there
    // would be nothing to share.
    frame(OWNER, keys("echo\r"));
    for (const std::string &f : k.before) frame(GUEST, keys(f));
    for (const std::string &f : k.frames) frame(GUEST, keys(f));
    EXPECT_EQ(outcome(), k.outcome);
    // Only a joiner's keys are ever written, and only after its choice.
    if (k.before == std::vector<std::string>{"j\r"}) {
      // What was typed after joining must reach the console unchanged: "t\r" is written and does
      // not take over, even with take=any. The "j\r" that made the choice is not part of it.
      std::string all;
      for (const std::string &f : k.frames) all += f;
      EXPECT_EQ(written, all);
    } else {
      // This holds for the row that ends JOINED too, as it types nothing after its "j\r".
      EXPECT_EQ(written, "");
    }
  }
}

// Who is told what: each arrival and departure to everyone else, the
// session's end to every guest, the crowd bounded.
TEST_F(Share, EveryoneIsToldAndTheCrowdIsBounded) {
  // Three stations will ask to watch where two fit, so the third meets the limit.
  configure(",watch=any,guests=2");
  frame(OWNER, keys("x"));
  const uint8_t OTHER[6] = {0x02, 0, 0, 0, 0, 0x0c};
  const uint8_t THIRD[6] = {0x02, 0, 0, 0, 0, 0x0d};
  frame(GUEST, keys("w\r"));
  frame(OTHER, keys("w\r"));
  frame(THIRD, keys("w\r"));
  // Picks out what one station was told, in order.
  auto kinds_to = [&](const uint8_t *to) {
    std::vector<ShareTellKind> k;
    for (const ShareTell &t : tells)
      if (memcmp(t.to, to, 6) == 0) k.push_back(t.kind);
    return k;
  };
  // Two arrivals, GUEST and then OTHER. THIRD was turned away, and the owner hears nothing of it.
  EXPECT_EQ(kinds_to(OWNER), (std::vector<ShareTellKind>{SHARE_TELL_IS_WATCHING,
                                                         SHARE_TELL_IS_WATCHING}));
  // First the answer to its own choice, then the arrival of OTHER.
  EXPECT_EQ(kinds_to(GUEST), (std::vector<ShareTellKind>{SHARE_TELL_WATCHING,
                                                         SHARE_TELL_IS_WATCHING}));
  EXPECT_EQ(kinds_to(THIRD), (std::vector<ShareTellKind>{SHARE_TELL_FULL}));
  tells.clear();
  frame(GUEST, {FRAME_HANGUP, 0});
  EXPECT_EQ(kinds_to(OWNER), (std::vector<ShareTellKind>{SHARE_TELL_STOPPED}));
  EXPECT_EQ(kinds_to(OTHER), (std::vector<ShareTellKind>{SHARE_TELL_STOPPED}));
  EXPECT_EQ(kinds_to(GUEST), (std::vector<ShareTellKind>{}));
  // A guest never replaces an idle owner; silence lets it go.
  now += 600 * 1000;
  // The clock has moved on by the 600 seconds of idle_s, yet a frame from a guest does not make it
  // the owner.
  frame(OTHER, {FRAME_WINDOW_SIZE, 0, 24, 80});
  EXPECT_TRUE(memcmp(state.consoles[0].station, OWNER, 6) == 0);
  tells.clear();
  now += 600 * 1000;
  ShareTold told;
  share_expire(&state, 0, now, &told);
  // OTHER is the one guest left, as GUEST hung up and THIRD never got in. Its departure gives both
  // tells, SILENT before STOPPED.
  ASSERT_EQ(told.tells.size(), 2u);
  EXPECT_EQ(told.tells[0].kind, SHARE_TELL_SILENT);
  EXPECT_EQ(told.tells[1].kind, SHARE_TELL_STOPPED);
  EXPECT_TRUE(state.consoles[0].share.guests.empty());
  // The owner's session ends: every guest told.
  frame(OWNER, keys("y"));
  frame(GUEST, keys("w\r"));
  // The same told is passed again while it still holds two tells. A size of 1 afterwards shows
  // that the call replaces the contents and does not add to them.
  share_session_ended(&state, 0, &told);
  ASSERT_EQ(told.tells.size(), 1u);
  EXPECT_EQ(told.tells[0].kind, SHARE_TELL_ENDED);
  // The line breaks at both ends keep the notice apart from whatever the console had printed.
  EXPECT_EQ(share_tell_text(&state, &told.tells[0]),
            "\r\n[brantel-server: console 0: the session ended]\r\n");
}

// A reload's new settings and allow-list let go the guests they no longer
// serve, and only those.
TEST_F(Share, NewSettingsLetGoWhomTheyNoLongerServe) {
  // The first settings admit both guests, one joined and one watching, so that the next settings
  // can part them.
  configure(",watch=any,join=any");
  const uint8_t OTHER[6] = {0x02, 0, 0, 0, 0, 0x0c};
  frame(OWNER, keys("x"));
  frame(GUEST, keys("j\r"));
  frame(OTHER, keys("w\r"));
  ShareSettings next;
  std::string why;
  // A return of 1 means the word was accepted as a sharing setting, unlike the option parsers
  // here, which return 0 for success.
  ASSERT_EQ(share_parse_setting("watch=any", &next, &why), 1);
  ShareTold told;
  share_settings_changed(&state, 0, next, &told);
  ASSERT_EQ(state.consoles[0].share.guests.size(), 1u);  // the joiner may not join now
  EXPECT_EQ(memcmp(state.consoles[0].share.guests[0].station, OTHER, 6), 0);
  ASSERT_FALSE(told.tells.empty());
  EXPECT_EQ(told.tells[0].kind, SHARE_TELL_NO_RIGHT);
  // An allow-list that names the owner alone. The settings passed next are unchanged, so it is the
  // list that makes OTHER go.
  ServerMac owner_only;
  memcpy(owner_only.bytes, OWNER, 6);
  state.allowed = {owner_only};
  share_settings_changed(&state, 0, next, &told);
  EXPECT_TRUE(state.consoles[0].share.guests.empty());
}

// Fan-out: each guest's ring holds what the owner was sent; one that falls
// behind loses the oldest bytes, counted.
TEST_F(Share, AGuestThatFallsBehindIsToldWhatItLost) {
  configure(",watch=any");
  frame(OWNER, keys("x"));
  frame(GUEST, keys("w\r"));
  ShareConsole *s = &state.consoles[0].share;
  // Leaves room for 10 bytes. The 16 that follow overflow it by 6, so 6 old bytes are counted as
  // skipped and the ring ends up full.
  const std::vector<uint8_t> chunk(SHARE_GUEST_RING - 10, 'a');
  share_fan_out(s, chunk.data(), chunk.size(), now);
  EXPECT_EQ(s->guests[0].hold_until, now + SHARE_GUEST_HOLD_MS);
  share_fan_out(s, reinterpret_cast<const uint8_t *>("0123456789abcdef"), 16, now + 5);
  EXPECT_EQ(s->guests[0].hold_until, now + SHARE_GUEST_HOLD_MS);  // from its oldest byte
  EXPECT_EQ(s->guests[0].skipped, 6u);
  EXPECT_EQ(s->guests[0].ring.used, SHARE_GUEST_RING);
}

// Accepted rows are written back in one form: "2:0:0:0:0:a" gains its leading zeros, and "keep" is
// missing because it is no sharing setting. The refused rows include the broadcast address, a
// repeated word, and guest counts of 0 and 65, just outside the range.
TEST(ShareSettingsWords, ParsedOnTheCommandLine) {
  struct Case {
    const char *text;
    bool ok;
    const char *shown;  // as the reports show the settings
  } cases[] = {
      {"0,watch=any:sh", true, "watch=any"},
      {"0,keep,watch=02:00:00:00:00:0a+02:00:00:00:00:0b:top", true,
       "watch=02:00:00:00:00:0a+02:00:00:00:00:0b"},
      {"0,watch=2:0:0:0:0:a,join=any,take=any,guests=3:sh", true,
       "watch=02:00:00:00:00:0a,join=any,take=any,guests=3"},
      {"0,watch=ff:ff:ff:ff:ff:ff:sh", false, ""},
      {"0,watch=someone:sh", false, ""},
      {"0,watch=any,watch=any:sh", false, ""},
      {"0,guests=0:sh", false, ""},
      {"0,guests=65:sh", false, ""},
      {"0,look=any:sh", false, ""},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.text);
    ServerConsoleOption option;
    std::string why;
    const int got = server_parse_console_option(k.text, &option, &why);
    EXPECT_EQ(got == 0, k.ok) << why;
    // A refused option has no settings worth comparing.
    if (got == 0) {
      EXPECT_EQ(share_settings_text(&option.share), k.shown);
    }
  }
  ServerConsoleOption serial;
  std::string why;
  // Line settings and sharing words stand in one comma-separated list after the device, and each
  // must reach its own part of the option.
  ASSERT_EQ(server_parse_serial_option("3:/dev/ttyUSB0,115200,watch=any,take=02:00:00:00:00:0b",
                                       &serial, &why),
            0)
      << why;
  EXPECT_EQ(serial.device, "/dev/ttyUSB0");
  EXPECT_EQ(share_settings_text(&serial.share), "watch=any,take=02:00:00:00:00:0b");
  EXPECT_NE(server_parse_serial_option("3:/dev/ttyUSB0,join=nobody", &serial, &why), 0);
  // The message has to name the word at fault, since the list may hold several.
  EXPECT_NE(why.find("join="), std::string::npos) << why;
}

// The file gives server-wide defaults that a console line overrides, right
// by right.
TEST(ShareSettingsWords, FromTheFile) {
  // Console 0 gives just join, so it takes watch and take from the file's defaults. Console 1
  // gives its own watch, which replaces "any" and is not added to it, and inherits take.
  const std::string text =
      "interface eth1\n"
      "watch any\n"
      "take 02:00:00:00:00:0a\n"
      "console 0 name=router-a serial /dev/ttyS0,115200,join=02:00:00:00:00:0b\n"
      "console 1 watch=02:00:00:00:00:0c guests=2 program sh\n";
  ServerConfig cfg;
  std::string err;
  ASSERT_EQ(server_config_file_parse("lab.conf", text, &cfg, &err), 0) << err;
  ServerState state;
  server_state_init(&state, &cfg);
  ASSERT_EQ(state.consoles.size(), 2u);
  EXPECT_EQ(share_settings_text(&state.consoles[0].share.settings),
            "watch=any,join=02:00:00:00:00:0b,take=02:00:00:00:00:0a");
  EXPECT_EQ(share_settings_text(&state.consoles[1].share.settings),
            "watch=02:00:00:00:00:0c,take=02:00:00:00:00:0a,guests=2");
  // Each message must start with the file name and line. The last row shows that a group address
  // is refused for a right, and that the console is named as well.
  struct Case {
    const char *text, *message;
  } errors[] = {
      {"watch\n", "lab.conf:1: watch takes one value"},
      {"watch anyone\n", "lab.conf:1: bad watch= 'anyone'"},
      {"guests 100\n", "lab.conf:1: bad guests= '100'"},
      {"console 1 join=01:00:5e:00:00:01 program sh\n", "lab.conf:1: console 1: bad join="},
  };
  for (const Case &k : errors) {
    EXPECT_EQ(server_config_file_parse("lab.conf", k.text, &cfg, &err), -1) << k.text;
    EXPECT_NE(err.find(k.message), std::string::npos) << err;
  }
}

}  // namespace
