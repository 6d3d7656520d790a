// Sharing a console: the sharing settings parsed from random words, then
// random frames from a few stations (a group source among them) at random
// times through server_dispatch, server_apply_attachment and share_apply,
// with guests let go for silence and sessions ended at random; checked
// against the rules: never more guests than the bound, no guest twice,
// none the owner, none without an owner, each with the right it holds;
// input written only from the owner or a joiner; nothing ever told to a
// group address; every line one frame's payload, with no control byte
// besides its framing.
#include "fuzz/fuzz_input.h"
#include "server/core/options.h"
#include "server/core/share_rules.h"
#include "server/core/state.h"
#include "wire/frame.h"

#include <linux/if_packet.h>

#include <cstring>
#include <string>

namespace {

const uint8_t STATIONS[4][6] = {{0x02, 0, 0, 0, 0, 0x01},
                                {0x02, 0, 0, 0, 0, 0x02},
                                {0x02, 0, 0, 0, 0, 0x03},
                                {0x33, 0x33, 0, 0, 0, 0x01}};
const char *WORDS[] = {"watch=any", "join=any", "take=any", "watch=02:00:00:00:00:01",
                       "join=02:00:00:00:00:02+02:00:00:00:00:03", "take=02:00:00:00:00:03",
                       "guests=1", "guests=2", "watch=01:00:00:00:00:01", "guests=x"};
const char KEYS[] = {'w', 'j', 't', '\r', '\n', 'x'};

void check_text(const std::string &text) {
  FUZZ_CHECK(text.size() <= FRAME_MAX_PAYLOAD);
  FUZZ_CHECK(text.rfind("\r\n[brantel-server: ", 0) == 0);
  const std::string inner = text.substr(2, text.size() - 5);
  for (char ch : inner) FUZZ_CHECK(static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7f);
}

void check_told(const ServerState *state, const ShareTold &told) {
  for (const ShareTell &t : told.tells) {
    FUZZ_CHECK((t.to[0] & 1) == 0);
    check_text(share_tell_text(state, &t));
  }
}

void check_console(const ServerConsole &c) {
  const size_t bound = static_cast<size_t>(share_guest_limit(&c.share.settings));
  FUZZ_CHECK(c.share.guests.size() <= bound);
  if (!c.attached) FUZZ_CHECK(c.share.guests.empty());
  for (size_t i = 0; i < c.share.guests.size(); i++) {
    const ShareGuest &g = c.share.guests[i];
    FUZZ_CHECK(memcmp(g.station, c.station, 6) != 0);
    FUZZ_CHECK(share_find_guest(&c.share, g.station) == static_cast<int>(i));
    const unsigned rights = share_rights_of(&c.share.settings, g.station);
    FUZZ_CHECK((rights & (g.mode == SHARE_JOINED ? SHARE_RIGHT_JOIN : SHARE_RIGHT_WATCH)) != 0);
    FUZZ_CHECK(g.ring.used <= SHARE_GUEST_RING);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in = fuzz_input(data, size);
  ServerConfig cfg;
  cfg.verbose = 0;
  cfg.idle_s = fuzz_u8(&in) % 3;
  cfg.ifname = "x";
  ServerConsoleOption option;
  std::string text = "0";
  for (int n = fuzz_u8(&in) % 4; n > 0; n--)
    text += std::string(",") + WORDS[fuzz_u8(&in) % (sizeof WORDS / sizeof WORDS[0])];
  text += ":sh";
  std::string why;
  if (server_parse_console_option(text.c_str(), &option, &why) != 0) return 0;
  cfg.consoles = {option};
  ServerState state;
  server_state_init(&state, &cfg);

  long long now = 1000000;
  uint8_t body[64];
  for (int step = 0; step < 64 && in.left > 0; step++) {
    const uint8_t *from = STATIONS[fuzz_u8(&in) % 4];
    now += (fuzz_u8(&in) % 4) * 700;
    const uint8_t kind = fuzz_u8(&in) % 8;
    size_t count;
    if (kind < 4) {  // keys, one to four of them
      const size_t n = 1 + kind;
      body[0] = FRAME_CONSOLE_INPUT;
      body[1] = 0;
      body[2] = 0;
      body[3] = static_cast<uint8_t>(4 + n);
      for (size_t i = 0; i < n; i++) body[4 + i] = static_cast<uint8_t>(KEYS[fuzz_u8(&in) % 6]);
      count = 4 + n;
    } else if (kind < 6) {
      body[0] = FRAME_WINDOW_SIZE;
      body[1] = 0;
      body[2] = 24;
      body[3] = 80;
      count = 4;
    } else if (kind == 6) {
      body[0] = FRAME_HANGUP;
      body[1] = 0;
      count = 2;
    } else {
      ShareTold told;
      if (fuzz_u8(&in) & 1)
        share_expire(&state, 0, now, &told);
      else
        share_session_ended(&state, 0, &told);
      check_told(&state, told);
      check_console(state.consoles[0]);
      continue;
    }
    ServerReceived rx{};
    rx.protocol = CONSOLE_ETHERTYPE;
    rx.pkttype = PACKET_HOST;
    memcpy(rx.sender, from, 6);
    rx.body = body;
    rx.count = count;
    rx.now_ms = now;
    ServerActions actions;
    server_dispatch(&state, &rx, &actions);
    const ServerConsole &c = state.consoles[0];
    for (int k = 0; k < actions.count; k++) {
      const ServerAction *a = &actions.list[k];
      if (a->kind == SERVER_ACT_WRITE_INPUT) {
        const int g = share_find_guest(&c.share, a->station);
        const bool owner = c.attached && memcmp(c.station, a->station, 6) == 0;
        const bool joined =
            g >= 0 && c.share.guests[static_cast<size_t>(g)].mode == SHARE_JOINED;
        // Whoever attaches the console with this frame owns it by now.
        FUZZ_CHECK(owner || joined || !c.attached || actions.list[0].kind == SERVER_ACT_ATTACH ||
                   actions.list[0].kind == SERVER_ACT_END_SESSION);
      }
      if ((a->kind == SERVER_ACT_ATTACH && a->replaces_idle) || a->kind == SERVER_ACT_DETACH) {
        ShareTold ended;
        share_session_ended(&state, 0, &ended);
        check_told(&state, ended);
      }
      server_apply_attachment(&state, a);
      ShareTold told;
      share_apply(&state, a, &told);
      check_told(&state, told);
    }
    check_console(state.consoles[0]);
    FUZZ_CHECK(state.lines.entries.size() <= SHARE_LINES_MAX);
  }
  return 0;
}
