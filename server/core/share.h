// One console, several people: who may watch a console another station
// owns, join it (type too) or take it over, and the line a station types to
// choose. Pure records and rules; what a choice does to a console and whom
// it tells is in server/core/share_rules.h.
//
// Rights are console settings (watch=WHO, join=WHO, take=WHO, guests=N),
// WHO being `any` (every station the allow-list serves) or station
// addresses joined by '+'. Without them nobody but the owner is served.
#pragma once

#include "plumbing/deadline.h"
#include "plumbing/ring.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum ShareRight : unsigned {
  SHARE_RIGHT_WATCH = 1,
  SHARE_RIGHT_JOIN = 2,
  SHARE_RIGHT_TAKE = 4,
};

// Watchers and joiners together on one console, unless guests=N says
// otherwise (1 to SHARE_GUESTS_MAX).
constexpr int SHARE_GUESTS_DEFAULT = 8;
constexpr int SHARE_GUESTS_MAX = 64;

// Who has one right: nobody, any station, or the stations listed.
struct ShareWho {
  bool given = false;  // a setting named it (a console's overrides the default)
  bool any = false;
  std::vector<std::array<uint8_t, 6>> stations;
};

struct ShareSettings {
  ShareWho watch, join, take;
  int guests = 0;  // 0: not given (SHARE_GUESTS_DEFAULT)
};

// Reads one setting word ("watch=any", "join=02:00:00:00:00:0a+02:...",
// "take=...", "guests=N") into *s. Returns 1 when it was one, 0 when the
// word is no sharing setting (left for the caller), -1 with a one-line
// reason in *err when it is one but malformed or given twice.
int share_parse_setting(const std::string &word, ShareSettings *s, std::string *err);

// The console's own settings over the server-wide defaults: each right and
// the bound as the console gives it, else as the defaults do.
ShareSettings share_settings_over(const ShareSettings &console, const ShareSettings &defaults);

// The rights `station` has on a console with these settings (ShareRight bits).
unsigned share_rights_of(const ShareSettings *s, const uint8_t station[6]);

// The bound on watchers and joiners together.
int share_guest_limit(const ShareSettings *s);

// "watch=any,join=02:00:00:00:00:0a" for the reports; "" when none is given.
std::string share_settings_text(const ShareSettings *s);

// The line a station types at a console it does not own: its input up to a
// carriage return, across any number of frames. Only the length matters up
// to two bytes, so a line is kept as at most its first byte.
struct ShareLine {
  uint8_t len;    // bytes since the last carriage return, counted up to 2
  uint8_t first;  // the first of them
  uint8_t after_cr;  // the last byte was a carriage return: a line feed is skipped
};

// Reads n more bytes of the station's input. Returns the letter of the
// first complete line that is exactly 'w', 'j' or 't' (and stops there: the
// rest of the frame is dropped), or 0 when none completed; *line is what is
// typed of the line in progress afterwards.
char share_scan_line(ShareLine *line, const uint8_t *bytes, size_t n);

// The right a choice letter asks for: SHARE_RIGHT_WATCH for 'w', ...; 0 for
// anything else.
unsigned share_right_of_letter(char letter);

// The lines in progress of stations that do not own a console, a few per
// server; the oldest is forgotten when a new one needs room (it then
// starts again from an empty line).
constexpr size_t SHARE_LINES_MAX = 64;
struct ShareLineEntry {
  uint8_t station[6];
  int console;  // the console's number
  ShareLine line;
  long long at_ms;
};
struct ShareLines {
  std::vector<ShareLineEntry> entries;
};

// The line in progress of station at console (an empty one when none).
ShareLine share_line_get(const ShareLines *lines, const uint8_t station[6], int console);
// Keeps it (forgets it when it is empty).
void share_line_put(ShareLines *lines, const uint8_t station[6], int console,
                    const ShareLine *line, long long now_ms);
// Forgets every line typed at the console.
void share_lines_forget_console(ShareLines *lines, int console);

enum ShareMode {
  SHARE_WATCHING,
  SHARE_JOINED,
};

// Output bound for one guest and not yet queued: its own ring, so that a
// guest that is sent less than the owner never holds the owner back; what
// does not fit drops the oldest bytes, counted in `skipped` and told.
constexpr size_t SHARE_GUEST_RING = 256 * 1024;
// Less than a frame's worth waits this long for more before it leaves to
// a guest: an echo reaches a watcher a moment after the owner, in frames
// that carry many keys' echoes instead of one each.
constexpr long long SHARE_GUEST_HOLD_MS = 20;

struct ShareGuest {
  uint8_t station[6];
  ShareMode mode;
  long long since_ms;
  long long heard_ms;  // its last frame for the console
  Deadline expires_ms;  // let go when nothing is heard from it by then (none: never)
  std::vector<uint8_t> bytes;  // SHARE_GUEST_RING bytes
  Ring ring;                   // pointed at `bytes` on every use (share_guest_ring)
  unsigned long long skipped;  // bytes dropped from the ring, not told yet
  unsigned long long sent;     // bytes queued for it
  Deadline hold_until;         // what its ring holds leaves by then at the latest (none: empty)
};

// A console's sharing: its settings and who is there besides the owner.
struct ShareConsole {
  ShareSettings settings;
  std::vector<ShareGuest> guests;
};

// The guest's ring, pointed at its own storage (the records are copied as
// the vector grows).
Ring *share_guest_ring(ShareGuest *g);

// Index of the station among the console's guests, or -1.
int share_find_guest(const ShareConsole *s, const uint8_t station[6]);

// The console's output as the owner is sent it, at now_ms: appended to
// every guest's ring (the oldest dropped and counted when full).
void share_fan_out(ShareConsole *s, const uint8_t *bytes, size_t n, long long now_ms);

// The earliest time a guest is to be let go for silence, or none.
Deadline share_next_expiry(const ShareConsole *s);
