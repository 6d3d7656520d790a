// The server's pure frame handling: server_dispatch on random frames from a
// few stations against a few consoles, checked against the frame rules and
// carried out on the attachment state; output framing read back by the
// client's own frame decision; and the byte rings against a plain model.
#include "client/loop.h"
#include "fuzz/fuzz_input.h"
#include "server/output.h"
#include "server/ring.h"
#include "server/state.h"
#include "wire/frame.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

constexpr int MAX_CONSOLES = 3;
constexpr int MAX_FRAMES = 32;
const uint8_t STATIONS[3][6] = {
    {0x02, 0, 0, 0, 0, 0x01}, {0x02, 0, 0, 0, 0, 0x02}, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}};

int first_console(const ServerState *state, int number) {
  for (size_t i = 0; i < state->consoles.size(); i++)
    if (state->consoles[i].number == number) return static_cast<int>(i);
  return -1;
}

bool attached_to(const ServerConsole &c, const uint8_t station[6]) {
  return c.attached && memcmp(c.station, station, 6) == 0;
}

// What one frame must give, as a list of kinds, from the rules alone.
std::vector<ServerActionKind> expected(const ServerState *state, uint16_t protocol,
                                       const uint8_t *body, size_t count,
                                       const uint8_t sender[6]) {
  std::vector<ServerActionKind> kinds;
  if (protocol != CONSOLE_ETHERTYPE || count < 2) return kinds;
  const bool header = count >= 4 && frame_header_length(body) >= 4 &&
                      frame_header_length(body) <= count;
  if (body[0] == FRAME_SCAN_REQUEST) {
    if (header) kinds.push_back(SERVER_ACT_SCAN_REPLIES);
    return kinds;
  }
  const int index = first_console(state, body[1]);
  if (index < 0) return kinds;
  const ServerConsole &c = state->consoles[static_cast<size_t>(index)];
  switch (body[0]) {
    case FRAME_CONSOLE_INPUT:
      if (!header) break;
      if (!attached_to(c, sender)) kinds.push_back(SERVER_ACT_ATTACH);
      if (frame_header_length(body) > 4) kinds.push_back(SERVER_ACT_WRITE_INPUT);
      break;
    case FRAME_WINDOW_SIZE:
      if (count < 4) break;
      if (!attached_to(c, sender)) kinds.push_back(SERVER_ACT_ATTACH);
      kinds.push_back(SERVER_ACT_SET_SIZE);
      break;
    case FRAME_HANGUP:
      if (attached_to(c, sender)) kinds.push_back(SERVER_ACT_DETACH);
      break;
    default:
      break;
  }
  return kinds;
}

void check_dispatch(ServerState *state, FuzzInput *in) {
  const uint8_t flags = fuzz_u8(in);
  const uint16_t protocol = (flags & 1) ? fuzz_u16(in) : CONSOLE_ETHERTYPE;
  const uint8_t *sender = STATIONS[(flags >> 1) % 3];
  size_t count = 0;
  const uint8_t *src = fuzz_bytes(in, fuzz_u16(in) % (FRAME_MAX + 1), &count);
  // The body in a block of its own size: no read may pass its end.
  uint8_t *body = static_cast<uint8_t *>(malloc(count + 1));
  FUZZ_CHECK(body != nullptr);
  memcpy(body, src, count);

  const std::vector<ServerActionKind> want = expected(state, protocol, body, count, sender);
  ServerActions out;
  memset(&out, 0xa5, sizeof out);
  server_dispatch(state, protocol, body, count, sender, &out);
  FUZZ_CHECK(out.count >= 0 && out.count <= SERVER_ACTIONS_MAX);
  FUZZ_CHECK(static_cast<size_t>(out.count) == want.size());
  for (int k = 0; k < out.count; k++) {
    const ServerAction &a = out.list[k];
    FUZZ_CHECK(a.kind == want[static_cast<size_t>(k)]);
    FUZZ_CHECK(memcmp(a.station, sender, 6) == 0);
    if (a.kind == SERVER_ACT_SCAN_REPLIES) {
      FUZZ_CHECK(a.console == -1);
    } else {
      FUZZ_CHECK(a.console == first_console(state, body[1]));
    }
    if (a.kind == SERVER_ACT_WRITE_INPUT) {
      FUZZ_CHECK(a.bytes == body + FRAME_HEADER_SIZE);
      FUZZ_CHECK(a.count + FRAME_HEADER_SIZE == frame_header_length(body));
      FUZZ_CHECK(a.bytes + a.count <= body + count);
    }
    if (a.kind == SERVER_ACT_SET_SIZE) FUZZ_CHECK(a.rows == body[2] && a.cols == body[3]);
    server_apply_attachment(state, &a);
    if (a.kind == SERVER_ACT_ATTACH)
      FUZZ_CHECK(attached_to(state->consoles[static_cast<size_t>(a.console)], sender));
    if (a.kind == SERVER_ACT_DETACH)
      FUZZ_CHECK(!state->consoles[static_cast<size_t>(a.console)].attached);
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
  ServerRing ring;
  const size_t capacity = 1 + fuzz_u8(in) % 64;
  server_ring_init(&ring, capacity);
  std::deque<uint8_t> model;
  for (int step = 0; step < 64 && in->left > 0; step++) {
    const uint8_t op = fuzz_u8(in);
    size_t n = 0;
    const uint8_t *bytes = fuzz_bytes(in, fuzz_u8(in) % 100, &n);
    switch (op % 4) {
      case 0:
        server_ring_push_latest(&ring, bytes, n);
        model.insert(model.end(), bytes, bytes + n);
        while (model.size() > capacity) model.pop_front();
        break;
      case 1: {
        const size_t took = server_ring_push_bounded(&ring, bytes, n);
        FUZZ_CHECK(took == std::min(n, capacity - model.size()));
        model.insert(model.end(), bytes, bytes + took);
        break;
      }
      case 2: {
        const size_t drop = model.empty() ? 0 : n % (model.size() + 1);
        server_ring_drop(&ring, drop);
        model.erase(model.begin(), model.begin() + static_cast<long>(drop));
        break;
      }
      case 3:
        server_ring_clear(&ring);
        model.clear();
        break;
    }
    FUZZ_CHECK(ring.len == model.size() && ring.start < capacity);
    // Reading the ring front by front gives the model's bytes in order.
    ServerRing copy = ring;
    size_t at = 0;
    while (copy.len > 0) {
      const uint8_t *front = nullptr;
      const size_t run = server_ring_front(&copy, &front);
      FUZZ_CHECK(run > 0 && run <= copy.len);
      for (size_t k = 0; k < run; k++) FUZZ_CHECK(front[k] == model[at + k]);
      at += run;
      server_ring_drop(&copy, run);
    }
    FUZZ_CHECK(at == model.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in = fuzz_input(data, size);
  const uint8_t what = fuzz_u8(&in);
  if (what % 3 == 1) {
    check_output(&in, fuzz_u8(&in));
    return 0;
  }
  if (what % 3 == 2) {
    check_ring(&in);
    return 0;
  }
  ServerConfig cfg;
  cfg.verbose = 0;
  cfg.ifname = "bp0";
  const int consoles = fuzz_u8(&in) % (MAX_CONSOLES + 1);
  for (int i = 0; i < consoles; i++) cfg.consoles.push_back({fuzz_u8(&in), "true"});
  ServerState state;
  server_state_init(&state, &cfg);
  for (int f = 0; f < MAX_FRAMES && in.left > 0; f++) check_dispatch(&state, &in);
  return 0;
}
