// The server's pure decisions: server_dispatch on random frames from a few
// stations (group sources among them) and from addresses one byte away
// from those and from the server's own, of random kernel packet classes, at
// random times, against a few consoles with random allow-list, idle and
// keep settings, checked against the rules of ownership and carried out on
// the state, with the notice each frame earns checked against the rules of
// notices (whom, when, the words and the limits); output framing read back by the client's own frame decision;
// the byte ring (both ways of appending, and growing) and the input queue
// against plain models; and the scan rate limit against its bounds.
#include "client/loop.h"
#include "fuzz/fuzz_input.h"
#include "plumbing/ring.h"
#include "server/core/frames.h"
#include "server/core/notice_rules.h"
#include "server/core/input_queue.h"
#include "server/core/ratelimit.h"
#include "server/core/state.h"
#include "wire/frame.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>

#include <algorithm>
#include <map>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

constexpr int MAX_CONSOLES = 3;
constexpr int MAX_FRAMES = 32;
constexpr long long IDLE_MS = 5000;
// Two stations, then a broadcast and a multicast source, which no real
// station sends from.
const uint8_t STATIONS[4][6] = {{0x02, 0, 0, 0, 0, 0x01},
                                {0x02, 0, 0, 0, 0, 0x02},
                                {0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
                                {0x33, 0x33, 0, 0, 0, 0x01}};
const long long TIME_STEPS[4] = {0, 1, 1000, IDLE_MS + 1000};
// The server's own interface address: forged when it is a frame's source.
const uint8_t OWN_MAC[6] = {0x02, 0, 0, 0, 0, 0x0a};

int first_console(const ServerState *state, int number) {
  for (size_t i = 0; i < state->consoles.size(); i++)
    if (state->consoles[i].number == number) return static_cast<int>(i);
  return -1;
}

bool owned_by(const ServerConsole &c, const uint8_t station[6]) {
  return c.attached && memcmp(c.station, station, 6) == 0;
}

// What one frame must give, as a list of kinds, from the rules alone.
std::vector<ServerActionKind> expected(const ServerState *state, const ServerReceived *rx) {
  std::vector<ServerActionKind> kinds;
  const uint8_t *body = rx->body;
  if (rx->protocol != CONSOLE_ETHERTYPE || rx->count < 2) return kinds;
  // Only frames from a single station other than ourselves, addressed to
  // us or to everyone.
  if (rx->sender[0] & 1) return kinds;
  if (memcmp(rx->sender, OWN_MAC, 6) == 0) return kinds;
  if (rx->pkttype != PACKET_HOST && rx->pkttype != PACKET_BROADCAST &&
      rx->pkttype != PACKET_MULTICAST)
    return kinds;
  const bool allowed = state->allowed.empty() ||
                       memcmp(state->allowed[0].bytes, rx->sender, 6) == 0;
  const bool header = rx->count >= 4 && frame_header_length(body) >= 4 &&
                      frame_header_length(body) <= rx->count;
  if (body[0] == FRAME_SCAN_REQUEST) {
    if (header) kinds.push_back(allowed ? SERVER_ACT_SCAN_REPLIES : SERVER_ACT_REFUSE);
    return kinds;
  }
  const int index = first_console(state, body[1]);
  if (index < 0) return kinds;
  const ServerConsole &c = state->consoles[static_cast<size_t>(index)];
  const bool idle = state->idle_ms > 0 && rx->now_ms - c.heard_ms >= state->idle_ms;
  const bool input = body[0] == FRAME_CONSOLE_INPUT && header;
  const bool size = body[0] == FRAME_WINDOW_SIZE && rx->count >= 4;
  if (input || size) {
    if (!allowed) {
      kinds.push_back(SERVER_ACT_REFUSE);
    } else if (owned_by(c, rx->sender)) {
      kinds.push_back(input ? SERVER_ACT_WRITE_INPUT : SERVER_ACT_SET_SIZE);
    } else if (c.attached && !idle) {
      kinds.push_back(SERVER_ACT_REFUSE);
    } else {
      if (c.attached && !c.keep) kinds.push_back(SERVER_ACT_END_SESSION);
      kinds.push_back(SERVER_ACT_ATTACH);
      kinds.push_back(input ? SERVER_ACT_WRITE_INPUT : SERVER_ACT_SET_SIZE);
    }
  } else if (body[0] == FRAME_HANGUP && owned_by(c, rx->sender)) {
    kinds.push_back(SERVER_ACT_DETACH);
    if (!c.keep) kinds.push_back(SERVER_ACT_END_SESSION);
  }
  return kinds;
}

// What the notices granted so far were: when, per station, console and
// kind, and how many in all since the first frame.
struct NoticeRecord {
  ServerNotices limits;
  std::map<std::string, long long> last;
  long long granted = 0;
  long long start = -1;
};

// The notice a frame earns, by the rules alone, and the words it gets.
void check_notice(const ServerState *state, const ServerReceived *rx,
                  const std::vector<ServerActionKind> &want, const ServerActions *out,
                  NoticeRecord *record) {
  Notice n;
  memset(&n, 0xa5, sizeof n);
  notice_for_frame(state, rx, out, &n);
  const uint8_t *body = rx->body;
  NoticeKind expect = NOTICE_NONE;
  const bool real = rx->protocol == CONSOLE_ETHERTYPE && rx->count >= 4 &&
                    (rx->sender[0] & 1) == 0 && memcmp(rx->sender, OWN_MAC, 6) != 0;
  const bool allowed = state->allowed.empty() ||
                       memcmp(state->allowed[0].bytes, rx->sender, 6) == 0;
  if (real) {
    const bool input = body[0] == FRAME_CONSOLE_INPUT && frame_header_length(body) >= 4 &&
                       frame_header_length(body) <= rx->count;
    const int index = first_console(state, body[1]);
    const bool attach = std::find(want.begin(), want.end(), SERVER_ACT_ATTACH) != want.end();
    if (index < 0) {
      if (input && allowed && rx->pkttype == PACKET_HOST) expect = NOTICE_NO_CONSOLE;
    } else if ((input || (body[0] == FRAME_WINDOW_SIZE && rx->count >= 4)) && allowed &&
               want.size() == 1 && want[0] == SERVER_ACT_REFUSE) {
      expect = NOTICE_IN_USE;  // keys or a window size for a console another owns
    } else if (attach && console_is_serial(&state->consoles[static_cast<size_t>(index)])) {
      expect = NOTICE_DEVICE_ABSENT;
    }
  }
  FUZZ_CHECK(n.kind == expect);
  if (n.kind == NOTICE_NONE) return;
  FUZZ_CHECK(memcmp(n.station, rx->sender, 6) == 0 && n.number == body[1]);
  FUZZ_CHECK(n.console == first_console(state, body[1]));
  struct tm since {};
  const std::string text = notice_text(state, &n, rx->now_ms, &since);
  const std::string head = "\r\n[brantel-server: ";
  FUZZ_CHECK(text.size() <= FRAME_MAX_PAYLOAD && text.compare(0, head.size(), head) == 0);
  FUZZ_CHECK(text.compare(text.size() - 3, 3, "]\r\n") == 0);
  for (size_t i = head.size(); i + 3 < text.size(); i++)
    FUZZ_CHECK(static_cast<unsigned char>(text[i]) >= 0x20 && text[i] != 0x7f);

  // The limits: one per station, console and kind in 5 s; the global
  // bucket's burst and rate in all.
  if (record->start < 0) record->start = rx->now_ms;
  if (!notice_allow(&record->limits, &n, rx->now_ms)) return;
  const std::string key = std::string(reinterpret_cast<const char *>(n.station), 6) +
                          static_cast<char>(n.number) + static_cast<char>(n.kind);
  auto last = record->last.find(key);
  FUZZ_CHECK(last == record->last.end() || rx->now_ms - last->second >= 5000);
  record->last[key] = rx->now_ms;
  record->granted++;
  FUZZ_CHECK(record->granted <= NOTICE_GLOBAL_RULE.burst +
                                    ((rx->now_ms - record->start) * NOTICE_GLOBAL_RULE.per_second +
                                     999) / 1000);
}

void check_dispatch(ServerState *state, FuzzInput *in, long long *now, NoticeRecord *record) {
  const uint8_t flags = fuzz_u8(in);
  ServerReceived rx;
  rx.protocol = (flags & 1) ? fuzz_u16(in) : CONSOLE_ETHERTYPE;
  memcpy(rx.sender, (flags & 0x40) ? OWN_MAC : STATIONS[(flags >> 1) & 3], 6);
  // A near miss: one byte of that address changed, where and how the input
  // says, so that a comparison that leaves out any byte shows.
  if (flags & 0x80) {
    const uint8_t at = fuzz_u8(in);
    rx.sender[at % 6] ^= fuzz_u8(in);
  }
  rx.pkttype = (flags & 8) ? fuzz_u8(in) : PACKET_HOST;
  *now += TIME_STEPS[(flags >> 4) & 3];
  rx.now_ms = *now;
  size_t count = 0;
  const uint8_t *src = fuzz_bytes(in, fuzz_u16(in) % (FRAME_MAX + 1), &count);
  // The body in a block of its own size: no read may pass its end.
  uint8_t *body = static_cast<uint8_t *>(malloc(count + 1));
  FUZZ_CHECK(body != nullptr);
  memcpy(body, src, count);
  rx.body = body;
  rx.count = count;

  const std::vector<ServerActionKind> want = expected(state, &rx);
  ServerActions out;
  memset(&out, 0xa5, sizeof out);
  server_dispatch(state, &rx, &out);
  FUZZ_CHECK(out.count >= 0 && out.count <= SERVER_ACTIONS_MAX);
  FUZZ_CHECK(static_cast<size_t>(out.count) == want.size());
  check_notice(state, &rx, want, &out, record);
  for (int k = 0; k < out.count; k++) {
    const ServerAction &a = out.list[k];
    FUZZ_CHECK(a.kind == want[static_cast<size_t>(k)]);
    FUZZ_CHECK(memcmp(a.station, rx.sender, 6) == 0);
    FUZZ_CHECK(a.at_ms == rx.now_ms);
    if (a.kind == SERVER_ACT_SCAN_REPLIES || (a.kind == SERVER_ACT_REFUSE && body[0] == 0)) {
      FUZZ_CHECK(a.console == -1);
    } else {
      FUZZ_CHECK(a.console == first_console(state, body[1]));
    }
    if (a.kind == SERVER_ACT_REFUSE)
      FUZZ_CHECK(a.refusal == SERVER_REFUSED_NOT_OWNER ||
                 a.refusal == SERVER_REFUSED_NOT_ALLOWED);
    if (a.kind == SERVER_ACT_WRITE_INPUT) {
      FUZZ_CHECK(a.bytes == body + FRAME_HEADER_SIZE);
      FUZZ_CHECK(a.count + FRAME_HEADER_SIZE == frame_header_length(body));
      FUZZ_CHECK(a.bytes + a.count <= body + count);
    }
    if (a.kind == SERVER_ACT_SET_SIZE) FUZZ_CHECK(a.rows == body[2] && a.cols == body[3]);
    server_apply_attachment(state, &a);
    if (a.console < 0) continue;
    const ServerConsole &c = state->consoles[static_cast<size_t>(a.console)];
    if (a.kind == SERVER_ACT_ATTACH) FUZZ_CHECK(owned_by(c, rx.sender) && c.heard_ms == *now);
    if (a.kind == SERVER_ACT_DETACH) FUZZ_CHECK(!c.attached);
    if (a.kind == SERVER_ACT_WRITE_INPUT || a.kind == SERVER_ACT_SET_SIZE)
      FUZZ_CHECK(owned_by(c, rx.sender) && c.heard_ms == *now);
  }
  // No console is ever owned by a group address, our own address or a
  // station not allowed.
  for (const ServerConsole &c : state->consoles) {
    if (!c.attached) continue;
    FUZZ_CHECK((c.station[0] & 1) == 0);
    FUZZ_CHECK(memcmp(c.station, OWN_MAC, 6) != 0);
    FUZZ_CHECK(state->allowed.empty() || memcmp(c.station, state->allowed[0].bytes, 6) == 0);
  }
  free(body);
}

// Output cut into frames and read back as the client reads them.
void check_output(FuzzInput *in, int console) {
  size_t n = 0;
  const uint8_t *bytes = fuzz_bytes(in, fuzz_u16(in) % 4000, &n);
  PacketBuffer *buf = pbuf_alloc(FRAME_MAX);
  FUZZ_CHECK(buf != nullptr);
  ClientConfig cfg;
  config_init(&cfg);
  cfg.console_number = console;
  sockaddr_ll sender;
  memset(&sender, 0, sizeof sender);
  sender.sll_protocol = htons(CONSOLE_ETHERTYPE);
  std::string got;
  size_t done = 0;
  do {
    const size_t took = server_build_output(buf, console, bytes + done, n - done);
    FUZZ_CHECK(took <= FRAME_MAX_PAYLOAD && took <= n - done);
    FUZZ_CHECK(took > 0 || n == done);
    FUZZ_CHECK(buf->len == took + FRAME_HEADER_SIZE && buf->len <= FRAME_MAX);
    char line[LOOP_SCAN_LINE_MAX];
    FUZZ_CHECK(loop_dispatch_frame(&cfg, buf, &sender, line) == RX_WRITE);
    got.append(reinterpret_cast<const char *>(buf->data), buf->len);
    done += took;
  } while (done < n);
  FUZZ_CHECK(got.size() == n && memcmp(got.data(), bytes, n) == 0);

  server_build_scan_reply(buf, console);
  cfg.scan_mode = 1;
  char line[LOOP_SCAN_LINE_MAX];
  FUZZ_CHECK(loop_dispatch_frame(&cfg, buf, &sender, line) == RX_SCAN_LINE);
  FUZZ_CHECK(strncmp(line, ("Console: " + std::to_string(console & 0xff) + " ").c_str(),
                     9 + std::to_string(console & 0xff).size() + 1) == 0);
  pbuf_free(buf);
}

void check_ring(FuzzInput *in) {
  const size_t storage = 1 + fuzz_u8(in) % 64;
  std::vector<uint8_t> bytes_at(storage);
  Ring ring;
  // The wrap point starts at or below the storage and may rise to it.
  ring_init(&ring, bytes_at.data(), fuzz_u8(in) % (storage + 1));
  std::deque<uint8_t> model;
  for (int step = 0; step < 64 && in->left > 0; step++) {
    const uint8_t op = fuzz_u8(in);
    size_t n = 0;
    const uint8_t *bytes = fuzz_bytes(in, fuzz_u8(in) % 100, &n);
    switch (op % 5) {
      case 0:
        ring_push_latest(&ring, bytes, n);
        model.insert(model.end(), bytes, bytes + n);
        while (model.size() > ring.size) model.pop_front();
        break;
      case 1: {
        const bool fits = n <= ring.size - model.size();
        FUZZ_CHECK(ring_push_bounded(&ring, bytes, n) == fits);
        if (fits) model.insert(model.end(), bytes, bytes + n);
        break;
      }
      case 2: {
        const size_t drop = model.empty() ? 0 : n % (model.size() + 1);
        ring_drop(&ring, drop);
        model.erase(model.begin(), model.begin() + static_cast<long>(drop));
        break;
      }
      case 3:
        ring_clear(&ring);
        model.clear();
        break;
      case 4:
        ring_grow(&ring, ring.size + n % (storage - ring.size + 1));
        break;
    }
    FUZZ_CHECK(ring.used == model.size() && ring.size <= storage &&
               (ring.used == 0 ? ring.head == 0 : ring.head < ring.size));
    // The spans give the model's bytes in order, inside the wrap point.
    const uint8_t *span[2];
    size_t len[2];
    const int spans = ring_peek(&ring, span, len);
    FUZZ_CHECK((spans == 0) == model.empty() && spans >= 0 && spans <= 2);
    size_t at = 0;
    for (int i = 0; i < spans; i++) {
      FUZZ_CHECK(len[i] > 0 && span[i] >= bytes_at.data() &&
                 span[i] + len[i] <= bytes_at.data() + ring.size);
      for (size_t k = 0; k < len[i]; k++) FUZZ_CHECK(span[i][k] == model[at + k]);
      at += len[i];
    }
    FUZZ_CHECK(at == model.size());
  }
}

// The input queue against a plain model, with small chunks so that runs
// cross chunk boundaries; memory held never exceeds what the bytes need.
void check_queue(FuzzInput *in) {
  ServerQueue q;
  const size_t chunk = 1 + fuzz_u8(in) % 16;
  const size_t limit = fuzz_u8(in) % 200;
  server_queue_init(&q, limit, chunk);
  std::deque<uint8_t> model;
  size_t dropped = 0;
  for (int step = 0; step < 64 && in->left > 0; step++) {
    const uint8_t op = fuzz_u8(in);
    size_t n = 0;
    const uint8_t *bytes = fuzz_bytes(in, fuzz_u8(in) % 100, &n);
    switch (op % 3) {
      case 0: {
        const size_t took = server_queue_push(&q, bytes, n);
        FUZZ_CHECK(took == std::min(n, limit - model.size()));
        model.insert(model.end(), bytes, bytes + took);
        dropped += n - took;
        break;
      }
      case 1: {
        const size_t drop = model.empty() ? 0 : n % (model.size() + 1);
        server_queue_drop(&q, drop);
        model.erase(model.begin(), model.begin() + static_cast<long>(drop));
        break;
      }
      case 2:
        server_queue_clear(&q);
        model.clear();
        break;
    }
    FUZZ_CHECK(q.len == model.size() && q.dropped == dropped);
    FUZZ_CHECK(server_queue_allocated(&q) <= ((q.head + q.len + chunk - 1) / chunk) * chunk);
    FUZZ_CHECK(q.len > 0 || server_queue_allocated(&q) == 0);
    const uint8_t *front = nullptr;
    const size_t run = server_queue_front(&q, &front);
    FUZZ_CHECK(run <= q.len && (run > 0 || q.len == 0));
    for (size_t k = 0; k < run; k++) FUZZ_CHECK(front[k] == model[k]);
  }
}

// Scan requests from three stations at random times: no station gets more
// reply sets, and the server no more replies in all, than the buckets allow.
void check_scan_limit(FuzzInput *in) {
  ScanLimiter l;
  scan_limiter_init(&l, &SCAN_STATION_RULE, &SCAN_GLOBAL_RULE);
  const long long replies = 1 + fuzz_u16(in) % 300;
  const long long start = fuzz_u16(in);
  long long now = start;
  long long sets[3] = {0, 0, 0};
  long long total = 0;
  for (int step = 0; step < 256 && in->left > 0; step++) {
    const uint8_t op = fuzz_u8(in);
    now += (op >> 2) * (op & 0x80 ? 50 : 1);
    const int s = (op & 3) % 3;
    if (scan_limiter_allow(&l, STATIONS[s], replies, now)) {
      sets[s]++;
      total += replies;
    }
    const long long elapsed = now - start;
    FUZZ_CHECK(sets[s] <= SCAN_STATION_RULE.burst +
                              (elapsed * SCAN_STATION_RULE.per_second + 999) / 1000);
    FUZZ_CHECK(total <= SCAN_GLOBAL_RULE.burst +
                            (elapsed * SCAN_GLOBAL_RULE.per_second + 999) / 1000);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in = fuzz_input(data, size);
  const uint8_t what = fuzz_u8(&in);
  if (what % 5 == 1) {
    check_output(&in, fuzz_u8(&in));
    return 0;
  }
  if (what % 5 == 2) {
    check_ring(&in);
    return 0;
  }
  if (what % 5 == 3) {
    check_queue(&in);
    return 0;
  }
  if (what % 5 == 4) {
    check_scan_limit(&in);
    return 0;
  }
  ServerConfig cfg;
  cfg.verbose = 0;
  cfg.ifname = "bp0";
  const int consoles = fuzz_u8(&in) % (MAX_CONSOLES + 1);
  for (int i = 0; i < consoles; i++) cfg.consoles.push_back({fuzz_u8(&in), "true", false});
  // Policy: bit 0 allows station A only, bit 1 never lets an owner go idle,
  // bits 2-4 keep the program of consoles 0-2 across hang-ups, bit 5 makes
  // the first console a serial one whose device is absent.
  const uint8_t policy = fuzz_u8(&in);
  if (policy & 1) cfg.allowed.push_back(ServerMac{{0x02, 0, 0, 0, 0, 0x01}});
  cfg.idle_s = (policy & 2) ? 0 : static_cast<int>(IDLE_MS / 1000);
  for (size_t i = 0; i < cfg.consoles.size(); i++) cfg.consoles[i].keep = policy & (4 << i);
  if ((policy & 0x20) && !cfg.consoles.empty()) {
    cfg.consoles[0].kind = SERVER_CONSOLE_SERIAL;
    cfg.consoles[0].device = "/dev/ttyFUZZ\x1b";
  }
  ServerState state;
  server_state_init(&state, &cfg);
  memcpy(state.own_mac, OWN_MAC, 6);
  state.have_own_mac = 1;
  long long now = 1000000;
  NoticeRecord record;
  notice_init(&record.limits, 0);
  for (int f = 0; f < MAX_FRAMES && in.left > 0; f++) check_dispatch(&state, &in, &now, &record);
  return 0;
}
