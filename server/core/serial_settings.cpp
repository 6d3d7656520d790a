/*
 * Converts a serial line's settings between the operator's words, SerialSettings and termios.
 * serial_parse_device sets the defaults and hands what follows the first comma to
 * serial_parse_settings, which has read_setting sort out one word at a time and decodes string
 * values through serial_parse_escapes. serial_make_raw then puts the line settings into a termios,
 * and serial_read_settings takes them out again, so that serial_settings_equal can tell what was
 * asked for from what is in force. The lock functions at the end build and read the name and the
 * text of a device's lock file.
 */
#include "server/core/serial_settings.h"

#include "server/core/quoted.h"

#include "server/core/handover.h"
#include "server/core/break_match.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

namespace {

struct SpeedCode {
  unsigned speed;
  speed_t code;
};

// Parsing, serial_make_raw and serial_read_settings share this table, so a rate added here is
// accepted, set and read back alike. The error text in read_setting names its two ends, 50 and
// 4000000.
const SpeedCode SPEEDS[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// 0 for a code outside the table. No parsed speed is 0, so such a line compares as different from
// any settings that were read from words.
unsigned speed_of_code(speed_t code) {
  for (const SpeedCode &s : SPEEDS)
    if (s.code == code) return s.speed;
  return 0;
}

const char *flow_name(SerialFlow flow) {
  switch (flow) {
    case SERIAL_FLOW_RTSCTS:
      return "rtscts";
    case SERIAL_FLOW_XONXOFF:
      return "xonxoff";
    case SERIAL_FLOW_NONE:
      break;
  }
  return "none";
}

bool word_is(const char *word, size_t len, const char *name) {
  // The word is a stretch of a longer text with no terminator of its own. Comparing lengths first
  // keeps "no" or "nonesuch" from matching "none".
  return strlen(name) == len && strncasecmp(word, name, len) == 0;
}

// 0 when the word is no speed (not all digits); ~0u when it is digits but
// not a rate with a code.
unsigned parse_speed(const char *word, size_t len) {
  for (size_t i = 0; i < len; i++)
    if (word[i] < '0' || word[i] > '9') return 0;
  if (len == 0) return 0;
  // Eight digits fit an unsigned with room to spare; more are refused before the sum could wrap
  // round to a real rate.
  if (len > 8) return ~0u;
  unsigned value = 0;
  for (size_t i = 0; i < len; i++) value = value * 10 + static_cast<unsigned>(word[i] - '0');
  // "0" ends here as well: it has digits but no code, so it is an unsupported speed rather than
  // some other kind of word.
  return serial_speed_code(value) == B0 ? ~0u : value;
}

// "7e2" gives 7 data bits, even parity and 2 stop bits. When it returns false, s is as it was, so
// read_setting can go on to try the word as another kind.
bool parse_frame(const char *word, size_t len, SerialSettings *s) {
  if (len != 3 || word[0] < '5' || word[0] > '8' || (word[2] != '1' && word[2] != '2'))
    return false;
  switch (word[1]) {
    case 'n':
    case 'N':
      s->parity = SERIAL_PARITY_NONE;
      break;
    case 'e':
    case 'E':
      s->parity = SERIAL_PARITY_EVEN;
      break;
    case 'o':
    case 'O':
      s->parity = SERIAL_PARITY_ODD;
      break;
    default:
      return false;
  }
  s->data_bits = word[0] - '0';
  s->stop_bits = word[2] - '0';
  return true;
}

// Returns -1 so that a caller can set the reason and leave in one statement.
int fail(std::string *err, const std::string &why) {
  *err = why;
  return -1;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether the word is "key=..." (the key case-insensitive).
bool word_has_key(const char *word, size_t len, const char *key) {
  const size_t k = strlen(key);
  // len > k comes first because word[k] must lie inside the word. "ready=" with nothing after it
  // still matches; serial_parse_escapes then refuses the empty value.
  return len > k && word[k] == '=' && strncasecmp(word, key, k) == 0;
}

}  // namespace

void serial_default_settings(SerialSettings *s) {
  s->speed = SERIAL_DEFAULT_SPEED;
  s->data_bits = 8;
  s->parity = SERIAL_PARITY_NONE;
  s->stop_bits = 1;
  s->flow = SERIAL_FLOW_NONE;
  s->logout.clear();
  s->dtr = false;
  s->settle_ms = HANDOVER_DEFAULT_SETTLE_MS;
  s->ready.clear();
  s->brk.clear();
}

// B0 stands for "no such rate". In termios it is a request to hang up, so a caller must check for
// it before setting a speed, as serial_make_raw does.
speed_t serial_speed_code(unsigned speed) {
  for (const SpeedCode &s : SPEEDS)
    if (s.speed == speed) return s.code;
  return B0;
}

namespace {

// The kinds of settings word; each may be given once.
enum SettingKind { SETTING_SPEED, SETTING_FRAME, SETTING_FLOW, SETTING_LOGOUT, SETTING_DTR,
                   // SETTING_KINDS stays last: it is the number of kinds and the size of seen[] in
                   // serial_parse_settings.
                   SETTING_SETTLE, SETTING_READY, SETTING_BREAK, SETTING_KINDS };

// The bytes of a string setting ("key=..."), at most `max` of them.
int read_string_setting(const char *word, size_t len, const char *key, size_t max,
                        std::string *out, std::string *err) {
  // Skips the key and its '='.
  const size_t k = strlen(key) + 1;
  std::string why;
  if (serial_parse_escapes(word + k, len - k, out, &why) != 0)
    return fail(err, "serial setting " + server_quoted(word, len) + ": " + why);
  // The limit counts decoded bytes, not characters typed: \x1cb is five characters but two bytes.
  if (out->size() > max)
    return fail(err, "serial setting " + server_quoted(word, len) + ": at most " +
                         std::to_string(max) + " bytes");
  return 0;
}

// Reads one settings word (len bytes at word) into *next. Returns its kind,
// or -1 with a one-line reason in *err.
int read_setting(const char *word, size_t len, SerialSettings *next, std::string *err) {
  // The speed is tried first and takes digits alone; 8n1 has a letter in it, so it yields 0 and
  // goes on to parse_frame.
  const unsigned speed = parse_speed(word, len);
  if (speed == ~0u)
    return fail(err, "unsupported speed " + server_quoted(word, len) +
                         " (use a standard rate from 50 to 4000000)");
  if (speed != 0) {
    next->speed = speed;
    return SETTING_SPEED;
  }
  if (parse_frame(word, len, next)) return SETTING_FRAME;
  if (word_is(word, len, "none") || word_is(word, len, "rtscts") ||
      word_is(word, len, "xonxoff")) {
    next->flow = word_is(word, len, "rtscts")    ? SERIAL_FLOW_RTSCTS
                 : word_is(word, len, "xonxoff") ? SERIAL_FLOW_XONXOFF
                                                 : SERIAL_FLOW_NONE;
    return SETTING_FLOW;
  }
  if (word_has_key(word, len, "logout")) {
    std::string why;
    // 7 is the length of "logout=".
    if (serial_parse_escapes(word + 7, len - 7, &next->logout, &why) != 0)
      return fail(err, "serial setting " + server_quoted(word, len) + ": " + why);
    return SETTING_LOGOUT;
  }
  // The bare word gets a message of its own, as it would otherwise be reported as unknown.
  if (word_is(word, len, "logout"))
    return fail(err, "serial setting " + server_quoted(word, len) +
                         " needs the bytes to send, such as logout=exit\\r");
  if (word_is(word, len, "dtr")) {
    next->dtr = true;
    return SETTING_DTR;
  }
  if (word_has_key(word, len, "settle")) {
    long long ms = 0;
    size_t i = 7;
    // Stops as soon as ms passes the maximum, so a long row of digits cannot overflow it.
    for (; i < len && word[i] >= '0' && word[i] <= '9' && ms <= HANDOVER_SETTLE_MAX_MS; i++)
      ms = ms * 10 + (word[i] - '0');
    // i falls short of len when something other than a digit follows, as in settle=5x.
    if (i != len || ms > HANDOVER_SETTLE_MAX_MS)
      return fail(err, "serial setting " + server_quoted(word, len) +
                           ": expected milliseconds from 0 to " +
                           std::to_string(HANDOVER_SETTLE_MAX_MS));
    next->settle_ms = ms;
    return SETTING_SETTLE;
  }
  if (word_has_key(word, len, "ready")) {
    if (read_string_setting(word, len, "ready", HANDOVER_READY_MAX, &next->ready, err) != 0)
      return -1;
    return SETTING_READY;
  }
  if (word_has_key(word, len, "break")) {
    if (read_string_setting(word, len, "break", BREAK_STRING_MAX, &next->brk, err) != 0)
      return -1;
    return SETTING_BREAK;
  }
  for (const char *key : {"settle", "ready", "break"})
    if (word_is(word, len, key))
      return fail(err, "serial setting " + server_quoted(word, len) + " needs a value, such as " +
                           (strcmp(key, "settle") == 0  ? "settle=500"
                            : strcmp(key, "ready") == 0 ? "ready=login:\\x20"
                                                        : "break=\\x1cb"));
  return fail(err, "unknown serial setting " + server_quoted(word, len) +
                       " (expected a speed, a frame such as 8n1, none, rtscts, xonxoff, "
                       "logout=STRING, dtr, settle=MS, ready=STRING or break=STRING)");
}

}  // namespace

int serial_parse_settings(const char *text, SerialSettings *s, std::string *err) {
  // Words are read into a copy, so a mistake in a later word leaves *s without the earlier ones.
  SerialSettings next = *s;
  bool seen[SETTING_KINDS] = {};
  const char *word = text;
  for (;;) {
    // The split comes before escapes are decoded, so a comma inside a string value has to be
    // written \x2c.
    const char *comma = strchr(word, ',');
    const size_t len = comma != nullptr ? static_cast<size_t>(comma - word) : strlen(word);
    // Catches an empty text, two commas in a row and a comma at the end.
    if (len == 0) return fail(err, "empty word in serial settings");
    const int kind = read_setting(word, len, &next, err);
    if (kind < 0) return -1;
    // Counted by kind and not by word: "none,rtscts" is refused because both set the flow control.
    if (seen[kind])
      return fail(err, "serial setting " + server_quoted(word, len) + " repeats an earlier one");
    seen[kind] = true;
    if (comma == nullptr) break;
    word = comma + 1;
  }
  *s = next;
  return 0;
}

int serial_parse_escapes(const char *text, size_t len, std::string *out, std::string *err) {
  if (len == 0) return fail(err, "no bytes to send");
  // Decoded apart from *out, which is thus left alone on an error.
  std::string bytes;
  for (size_t i = 0; i < len; i++) {
    if (text[i] != '\\') {
      bytes.push_back(text[i]);
      continue;
    }
    // A backslash at the very end has no letter after it; NUL stands in, matches no escape, and
    // the message then quotes the backslash alone.
    const char e = i + 1 < len ? text[i + 1] : '\0';
    if (e == 'r' || e == 'n' || e == '\\') {
      bytes.push_back(e == 'r' ? '\r' : e == 'n' ? '\n' : '\\');
      i++;
    } else if (e == 'x' && i + 3 < len && hex_value(text[i + 2]) >= 0 &&
               hex_value(text[i + 3]) >= 0) {
      // Takes exactly two digits, so \x1cb is the byte 0x1c followed by a plain 'b'. The condition
      // i + 3 < len keeps both digits inside the text.
      bytes.push_back(static_cast<char>(hex_value(text[i + 2]) * 16 + hex_value(text[i + 3])));
      // Passes the x and two digits; the loop's own step passes the backslash.
      i += 3;
    } else if (e == 'x') {
      return fail(err, "\\x needs exactly two hexadecimal digits");
    } else {
      return fail(err, "unknown escape " + server_quoted(text + i, e != '\0' ? 2 : 1) +
                           " (use \\r, \\n, \\\\ or \\xHH)");
    }
  }
  *out = bytes;
  return 0;
}

// The inverse of serial_parse_escapes for a string that is not empty. A comma is written as \x2c
// so that the result can stand in a settings word: the bytes "a,b" become a\x2cb.
std::string serial_escape_bytes(const std::string &bytes) {
  static const char HEX[] = "0123456789abcdef";
  std::string out;
  for (char ch : bytes) {
    // Without the cast a byte above 0x7f could be negative and, shifted, index before HEX.
    const unsigned char b = static_cast<unsigned char>(ch);
    if (b == '\r') {
      out += "\\r";
    } else if (b == '\n') {
      out += "\\n";
    } else if (b == '\\') {
      out += "\\\\";
    } else if (b >= 0x20 && b < 0x7f && b != ',') {
      out.push_back(ch);
    } else {
      out += "\\x";
      out.push_back(HEX[b >> 4]);
      out.push_back(HEX[b & 15]);
    }
  }
  return out;
}

int serial_parse_device(const char *text, std::string *device, SerialSettings *s,
                        std::string *err) {
  // *s holds the defaults from here on, even if the text is refused; *device is written on success
  // alone.
  serial_default_settings(s);
  // The first comma ends the path, so a device whose path has a comma in it cannot be named here.
  const char *comma = strchr(text, ',');
  const size_t len = comma != nullptr ? static_cast<size_t>(comma - text) : strlen(text);
  if (len == 0) return fail(err, "no device path");
  if (comma != nullptr && serial_parse_settings(comma + 1, s, err) != 0) return -1;
  device->assign(text, len);
  return 0;
}

// Gives for example "115200 8N1 rtscts". Flow control is left out when there is none, and the
// settings that are not part of the line itself, such as logout or dtr, are not shown.
std::string serial_format_settings(const SerialSettings *s) {
  const char parity = s->parity == SERIAL_PARITY_EVEN  ? 'E'
                      : s->parity == SERIAL_PARITY_ODD ? 'O'
                                                       : 'N';
  std::string out = std::to_string(s->speed) + " " + std::to_string(s->data_bits) + parity +
                    std::to_string(s->stop_bits);
  if (s->flow != SERIAL_FLOW_NONE) out += std::string(" ") + flow_name(s->flow);
  return out;
}

void serial_make_raw(struct termios *t, const SerialSettings *s) {
  cfmakeraw(t);
  // cfmakeraw leaves some of these flags as the previous user of the device had them, so they are
  // cleared here before the wanted ones are set. With INPCK off, bytes are not checked for parity
  // on input.
  t->c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
  // With HUPCL off, the last close of the device does not lower its modem lines.
  t->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL);
  // CREAD turns the receiver on; CLOCAL ignores the modem status lines, so that a cable without
  // carrier detect works.
  t->c_cflag |= CREAD | CLOCAL;
  switch (s->data_bits) {
    case 5:
      t->c_cflag |= CS5;
      break;
    case 6:
      t->c_cflag |= CS6;
      break;
    case 7:
      t->c_cflag |= CS7;
      break;
    default:
      t->c_cflag |= CS8;
      break;
  }
  if (s->parity != SERIAL_PARITY_NONE) t->c_cflag |= PARENB;
  if (s->parity == SERIAL_PARITY_ODD) t->c_cflag |= PARODD;
  if (s->stop_bits == 2) t->c_cflag |= CSTOPB;
  if (s->flow == SERIAL_FLOW_RTSCTS) t->c_cflag |= CRTSCTS;
  if (s->flow == SERIAL_FLOW_XONXOFF) t->c_iflag |= IXON | IXOFF;
  // A blocking read returns as soon as one byte is there, with no timer.
  t->c_cc[VMIN] = 1;
  t->c_cc[VTIME] = 0;
  speed_t code = serial_speed_code(s->speed);
  // A speed without a code falls back to the default, because passing B0 on would hang up the
  // line.
  if (code == B0) code = serial_speed_code(SERIAL_DEFAULT_SPEED);
  cfsetispeed(t, code);
  cfsetospeed(t, code);
}

// Fills the line settings alone; logout, dtr, settle_ms, ready and brk keep what s held, as
// termios has no place for them.
void serial_read_settings(const struct termios *t, SerialSettings *s) {
  // The output speed stands for both directions, which serial_make_raw sets alike.
  s->speed = speed_of_code(cfgetospeed(t));
  switch (t->c_cflag & CSIZE) {
    case CS5:
      s->data_bits = 5;
      break;
    case CS6:
      s->data_bits = 6;
      break;
    case CS7:
      s->data_bits = 7;
      break;
    default:
      s->data_bits = 8;
      break;
  }
  // PARENB is asked first: PARODD means nothing while parity is off.
  s->parity = !(t->c_cflag & PARENB)  ? SERIAL_PARITY_NONE
              : (t->c_cflag & PARODD) ? SERIAL_PARITY_ODD
                                      : SERIAL_PARITY_EVEN;
  s->stop_bits = (t->c_cflag & CSTOPB) ? 2 : 1;
  // If both kinds of flow control are on, the hardware one is reported.
  s->flow = (t->c_cflag & CRTSCTS)  ? SERIAL_FLOW_RTSCTS
            : (t->c_iflag & IXON)   ? SERIAL_FLOW_XONXOFF
                                    : SERIAL_FLOW_NONE;
}

// Compares what serial_read_settings can fill. tcsetattr succeeds when it could make any of the
// changes, so reading back and comparing shows whether the device took them all.
bool serial_settings_equal(const SerialSettings *a, const SerialSettings *b) {
  return a->speed == b->speed && a->data_bits == b->data_bits && a->parity == b->parity &&
         a->stop_bits == b->stop_bits && a->flow == b->flow;
}

std::string serial_lock_name(const std::string &real_path) {
  std::string name;
  // The path below /dev/ is kept, with '/' turned into '_' so that it makes a single file name:
  // /dev/ttyS0 gives LCK..ttyS0 and /dev/pts/3 gives LCK..pts_3. Elsewhere the last component
  // alone is used.
  if (real_path.compare(0, 5, "/dev/") == 0) {
    name = real_path.substr(5);
  } else {
    const size_t slash = real_path.rfind('/');
    name = slash == std::string::npos ? real_path : real_path.substr(slash + 1);
  }
  for (char &c : name)
    if (c == '/') c = '_';
  return "LCK.." + name;
}

std::string serial_lock_text(pid_t pid) {
  char text[32];
  // Padded on the left to ten characters, which hold the largest 32-bit pid: 1234 comes after six
  // spaces.
  snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

// Accepts what serial_lock_text writes, with or without the padding and the newline; other bytes
// before or after the number give -1. The text needs no terminator, as n bounds each read.
pid_t serial_lock_pid(const char *text, size_t n) {
  size_t i = 0;
  while (i < n && text[i] == ' ') i++;
  long value = 0;
  const size_t digits = i;
  for (; i < n && text[i] >= '0' && text[i] <= '9'; i++) {
    value = value * 10 + (text[i] - '0');
    // Ends the loop at the digit that takes the value past what a 32-bit pid_t can hold.
    if (value > 0x7fffffffL) return -1;
  }
  // 0 is refused too: kill() takes it as the caller's own process group and not as one process.
  if (i == digits || value <= 0) return -1;
  if (i < n && text[i] == '\n') i++;
  return i == n ? static_cast<pid_t>(value) : -1;
}
