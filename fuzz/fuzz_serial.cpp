// Serial consoles and console logs: the -s value N:DEVICE[,SETTINGS] and the
// settings words on random text, checked against what a parsed value must
// be and round-tripped through their text and their terminal attributes
// (the logout= bytes through their escaped form); the same text read as a
// logout value, as a lock file's content and as the service manager's
// socket address, watchdog interval and status value; the console as the
// operator's reports show it (one line); the log's line framing against
// a byte-by-byte model; the hand-over's cut of the board's output and
// break= matching of the owner's input, each against what must hold of it.
//
// Input: a selector byte (even: option text, 1 mod 4: log framing, 3 mod 4:
// hand-over or break, by the next byte's low bit), then for the option the
// text (a NUL ends it), for the framing chunks of (size byte, bytes), for
// the hand-over a settle byte, a ready length and its bytes, then chunks of
// (time step byte, size byte, bytes), for break a pattern length and its
// bytes, then chunks of (size byte, bytes).
#include "fuzz/fuzz_input.h"
#include "plumbing/stamp.h"
#include "server/core/console_log.h"
#include "server/core/sd_notify.h"
#include "server/core/options.h"
#include "server/core/handover.h"
#include "server/core/status_report.h"
#include "server/core/serial_settings.h"
#include "server/core/break_match.h"

#include <cstddef>
#include <cstring>
#include <string>

namespace {

bool settings_valid(const SerialSettings &s) {
  return serial_speed_code(s.speed) != B0 && s.data_bits >= 5 && s.data_bits <= 8 &&
         (s.stop_bits == 1 || s.stop_bits == 2) &&
         (s.parity == SERIAL_PARITY_NONE || s.parity == SERIAL_PARITY_EVEN ||
          s.parity == SERIAL_PARITY_ODD) &&
         (s.flow == SERIAL_FLOW_NONE || s.flow == SERIAL_FLOW_RTSCTS ||
          s.flow == SERIAL_FLOW_XONXOFF);
}

// The escaped form of what serial_parse_escapes read gives the same bytes,
// and holds no comma (which would end the settings word).
void check_logout_bytes(const std::string &bytes) {
  const std::string shown = serial_escape_bytes(bytes);
  FUZZ_CHECK(shown.find(',') == std::string::npos);
  std::string again, err;
  FUZZ_CHECK(serial_parse_escapes(shown.data(), shown.size(), &again, &err) == 0);
  FUZZ_CHECK(again == bytes);
}

// The text as a logout value and as a lock file's content.
void check_raw_text(const std::string &text) {
  std::string bytes, err;
  if (serial_parse_escapes(text.data(), text.size(), &bytes, &err) == 0) {
    FUZZ_CHECK(bytes.size() <= text.size() && !bytes.empty());
    check_logout_bytes(bytes);
  } else {
    FUZZ_CHECK(!err.empty() && err.find('\n') == std::string::npos);
  }
  const pid_t pid = serial_lock_pid(text.data(), text.size());
  FUZZ_CHECK(pid == -1 || pid > 0);
  if (pid > 0) {
    const std::string written = serial_lock_text(pid);
    FUZZ_CHECK(written.size() >= 11 && written.back() == '\n');
    FUZZ_CHECK(serial_lock_pid(written.data(), written.size()) == pid);
  }
  const std::string name = serial_lock_name(text);
  FUZZ_CHECK(name.compare(0, 5, "LCK..") == 0 && name.find('/') == std::string::npos);

  sockaddr_un addr;
  socklen_t len = 0;
  if (notify_parse_address(text.c_str(), &addr, &len) == 0) {
    FUZZ_CHECK(len > offsetof(sockaddr_un, sun_path) && len <= sizeof addr);
    const size_t n = len - offsetof(sockaddr_un, sun_path);
    if (text[0] == '@')
      FUZZ_CHECK(addr.sun_path[0] == '\0' && n == text.size() &&
                 memcmp(addr.sun_path + 1, text.data() + 1, n - 1) == 0);
    else
      FUZZ_CHECK(text[0] == '/' && n == text.size() + 1 && strcmp(addr.sun_path, text.c_str()) == 0);
  }
  const long long ms = notify_watchdog_interval_ms(text.c_str(), nullptr, 1);
  FUZZ_CHECK(ms == -1 || ms >= 1);
  const std::string field = notify_field("STATUS", text);
  FUZZ_CHECK(field.find('\n') == field.size() - 1);
}

void check_option(const std::string &text) {
  check_raw_text(text);
  ServerConsoleOption option;
  std::string err;
  if (server_parse_serial_option(text.c_str(), &option, &err) != 0) {
    FUZZ_CHECK(!err.empty() && err.find('\n') == std::string::npos);
    return;
  }
  FUZZ_CHECK(option.kind == SERVER_CONSOLE_SERIAL);
  FUZZ_CHECK(option.number >= 0 && option.number <= SERVER_CONSOLE_MAX);
  // The path is what follows the colon, up to the first comma.
  const size_t colon = text.find(':');
  FUZZ_CHECK(colon != std::string::npos);
  const std::string rest = text.substr(colon + 1);
  FUZZ_CHECK(!option.device.empty() && option.device == rest.substr(0, rest.find(',')));
  FUZZ_CHECK(settings_valid(option.serial));
  if (!option.serial.logout.empty()) check_logout_bytes(option.serial.logout);

  // As the reports show the console: one line.
  ServerConsole shown{};
  shown.kind = SERVER_CONSOLE_SERIAL;
  shown.serial.device = option.device;
  shown.serial.settings = option.serial;
  const std::string what = report_console_what(&shown);
  for (char ch : what) FUZZ_CHECK(static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7f);

  // The settings as the log shows them read back as the same settings.
  std::string words = serial_format_settings(&option.serial);
  for (char &c : words)
    if (c == ' ') c = ',';
  SerialSettings again;
  serial_default_settings(&again);
  FUZZ_CHECK(serial_parse_settings(words.c_str(), &again, &err) == 0);
  FUZZ_CHECK(serial_settings_equal(&again, &option.serial));

  // And the attributes that set them up say the same.
  termios t;
  memset(&t, 0x5a, sizeof t);
  serial_make_raw(&t, &option.serial);
  SerialSettings has;
  serial_read_settings(&t, &has);
  FUZZ_CHECK(serial_settings_equal(&has, &option.serial));
  FUZZ_CHECK((t.c_lflag & (ICANON | ECHO | ISIG)) == 0 && (t.c_oflag & OPOST) == 0);
}

void check_framing(FuzzInput *in) {
  int start = 1, model_start = 1;
  std::string out, model;
  const char *stamp = "<stamp> ";
  while (in->left > 0) {
    size_t n = 0;
    const uint8_t *bytes = fuzz_bytes(in, fuzz_u8(in), &n);
    const size_t before = out.size();
    stamp_frame(&start, stamp, bytes, n, &out);
    FUZZ_CHECK(out.compare(0, before, model) == 0);
    for (size_t i = 0; i < n; i++) {
      if (model_start) model += stamp;
      model.push_back(static_cast<char>(bytes[i]));
      model_start = bytes[i] == '\n';
    }
    FUZZ_CHECK(out == model && start == model_start);
  }
}

std::string fuzz_string(FuzzInput *in, size_t max) {
  size_t n = 0;
  const uint8_t *bytes = fuzz_bytes(in, fuzz_u8(in) % (max + 1), &n);
  return std::string(reinterpret_cast<const char *>(bytes), n);
}

// What the next owner is shown is always the tail of what the board said,
// and begins with the first ready string it said when that ended the
// hand-over; the memory kept stays bounded.
void check_handover(FuzzInput *in) {
  const long long settle = fuzz_u8(in) * 4;
  const std::string ready = fuzz_string(in, 8);
  Handover h{};
  handover_begin(&h, 0);
  long long now = 0;
  std::string said, shown;
  bool ended = false;
  while (in->left > 0) {
    now += fuzz_u8(in) * 40;
    size_t n = 0;
    const uint8_t *bytes = fuzz_bytes(in, fuzz_u8(in), &n);
    said.append(reinterpret_cast<const char *>(bytes), n);
    HandoverCut cut;
    const bool was_active = h.active != 0;
    handover_feed(&h, settle, ready, bytes, n, now, &cut);
    FUZZ_CHECK(cut.discard <= n && cut.prefix.size() <= HANDOVER_PREFIX_MAX);
    FUZZ_CHECK(h.tail.size() <= HANDOVER_PREFIX_MAX);
    FUZZ_CHECK(was_active || (cut.discard == 0 && cut.prefix.empty()));
    const std::string part = cut.prefix + std::string(reinterpret_cast<const char *>(bytes) +
                                                          cut.discard, n - cut.discard);
    if (cut.end == HANDOVER_READY) {
      FUZZ_CHECK(!ready.empty() && part.compare(0, ready.size(), ready) == 0);
      // The first ready string the board said, and nothing before it.
      FUZZ_CHECK(said.find(ready) == said.size() - part.size());
    }
    if (cut.end != HANDOVER_GOING) {
      FUZZ_CHECK(!h.active && !ended);
      ended = true;
    }
    FUZZ_CHECK(ended == !h.active);
    FUZZ_CHECK(h.active || now >= 0);
    if (h.active && n > 0) FUZZ_CHECK(part.empty() && handover_deadline(&h, settle, ready) > now);
    shown += part;
    FUZZ_CHECK(said.size() >= shown.size() &&
               said.compare(said.size() - shown.size(), shown.size(), shown) == 0);
  }
}

// break= never loses or adds a byte: the pieces with each BREAK read as the
// pattern, and what is held, give the input back; and they are what a
// leftmost, non-overlapping search of the whole input gives, wherever the
// frames split it.
void check_break(FuzzInput *in) {
  const std::string pattern = fuzz_string(in, BREAK_STRING_MAX);
  BreakMatch m;
  break_match_init(&m);
  std::vector<BreakPiece> pieces;
  std::string typed;
  while (in->left > 0) {
    size_t n = 0;
    const uint8_t *bytes = fuzz_bytes(in, fuzz_u8(in), &n);
    typed.append(reinterpret_cast<const char *>(bytes), n);
    break_scan(&m, pattern, bytes, n, &pieces);
    FUZZ_CHECK(m.held < pattern.size() || (pattern.empty() && m.held == 0));
  }
  break_release(&m, pattern, &pieces);
  FUZZ_CHECK(m.held == 0);
  std::string got, model;
  for (const BreakPiece &p : pieces) {
    FUZZ_CHECK(p.is_break ? p.bytes.empty() : !p.bytes.empty());
    got += p.is_break ? std::string("\x01B") : p.bytes;
  }
  size_t at = 0;
  for (size_t hit; !pattern.empty() && (hit = typed.find(pattern, at)) != std::string::npos;
       at = hit + pattern.size())
    model += typed.substr(at, hit - at) + "\x01B";
  model += typed.substr(at);
  FUZZ_CHECK(got == model);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in = fuzz_input(data, size);
  const uint8_t selector = fuzz_u8(&in);
  if (selector % 4 == 1) {
    check_framing(&in);
    return 0;
  }
  if (selector % 4 == 3) {
    if (fuzz_u8(&in) % 2 == 0)
      check_handover(&in);
    else
      check_break(&in);
    return 0;
  }
  std::string text(reinterpret_cast<const char *>(in.at), in.left);
  text = text.substr(0, text.find('\0'));
  check_option(text);
  return 0;
}
