// The one station a session talks to. With a DESTMAC that names one
// station, that one from the start. Without one, every frame goes to the
// broadcast address until the first console output for our console comes
// back as an answer: its sender becomes the station for the rest of the
// session (every frame goes to it alone, output from any other is dropped),
// so that a command typed runs on one machine, not on every server of the
// segment that offers the console. Every other station that sends output
// for our console, however late, may have taken our broadcast frames too:
// it gets a hang-up addressed to it alone (at most one a second), so that
// it lets the session go, and the user is told which stations answered, in
// one line for those that answer within a moment of each other.
//
// Only an answer latches: output that comes before the client's first frame
// of the session was asked by nobody (start-up drops what waits on the
// socket then), and a server's notice ("[brantel-server: ...]", the line
// a server sends a station whose keys it refuses) is shown from any station
// but never latches: a forged key frame in our name makes another server
// send us one. A frame is a notice when it holds notice lines and nothing
// else (client/notice.h).
#pragma once

#include "client/config.h"
#include "plumbing/deadline.h"

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

// Stations other than ours remembered (each hung up at most once every
// LATCH_HANG_UP_EVERY_MS); beyond them output is dropped without a
// hang-up, so a storm of forged stations costs at most LATCH_REMEMBERED
// frames a second.
constexpr int LATCH_REMEMBERED = 32;
constexpr int64_t LATCH_HANG_UP_EVERY_MS = 1000;
// How long after a station is hung up others are gathered into its line.
constexpr int64_t LATCH_GATHER_MS = 200;
// Stations named in one line; further ones are counted.
constexpr int LATCH_NAMED_MAX = 4;

struct LatchState {
  bool asked;   // the session's first frame went out: output now answers it
  int latched;  // 1 once a station answered
  uint8_t station[6];
  uint8_t others[LATCH_REMEMBERED][6];  // hung up, in the order they answered
  int64_t hung_up_at[LATCH_REMEMBERED];  // when each last got a hang-up
  int other_count;
  int told_count;   // others named in a line already
  bool overflowed;  // output came from stations beyond the remembered ones
  bool overflow_told;
  Deadline tell_at = DEADLINE_NONE;  // when the gathered stations are told
  // Set by latch_publish once `station` is the destination of every frame;
  // read by a signal handler's hang-up too.
  volatile sig_atomic_t published;
};

enum LatchVerdict {
  LATCH_TAKE,     // the first answer: this station is ours from now on; show it
  LATCH_SHOW,     // from our station: show it
  LATCH_NOTICE,   // a server's notice from a station not ours: show it, nothing more
  LATCH_HANG_UP,  // from another station, not hung up within the last second:
                  // hang it up, drop the frame
  LATCH_DROP,     // unasked, from a station just hung up, or not from a single
                  // station: drop
};

// Whether a connection latches: connect mode without a DESTMAC that names
// one station.
bool latch_applies(const ClientConfig *cfg);

// The session's first frame went out (or the station was chosen before
// it): from now on output can answer.
void latch_asked(LatchState *s);

// Decides on one console-output frame for our console from `sender` (six
// bytes) with this payload at now_ms, and records what it takes. Pure.
LatchVerdict latch_decide(LatchState *s, const uint8_t sender[6], const uint8_t *payload, size_t n,
                          int64_t now_ms);

// A station chosen before the session's first frame (a script's scan):
// latched and asked, as if it had answered.
void latch_choose(LatchState *s, const uint8_t station[6]);

// Start-up, just before the session's first frame: drops every frame
// waiting on the packet socket fd, none of which answers anything yet
// (LATCH_DROP_UNASKED_MAX at most). Returns how many.
constexpr int LATCH_DROP_UNASKED_MAX = 10000;
int latch_drop_unasked(int fd);

// When the gathered stations are due to be told at now_ms: writes the
// line (with its line break) into *line and returns true; they count as
// told from then on. The first line names every station that answered:
// "brantel: console 0 answered from 3 stations; connected to A, hung up on
// B and C (give DESTMAC to choose)"; a later one names those that answered
// since. Pure.
bool latch_take_line(LatchState *s, int console, int64_t now_ms, std::string *line);

// When a line is due, for the loop's wait; none when none is.
Deadline latch_tell_deadline(const LatchState *s);

// Loop: after latch_decide took a station, makes it the destination of
// every frame from now on (read by a signal handler's hang-up too).
void latch_publish(LatchState *s);

// The one station the session talks to: g_config's DESTMAC when it names
// one station, the station that answered first once it is published;
// nullptr while frames go to the broadcast (or group) address.
// Async-signal-safe.
const uint8_t *latch_station(const LatchState *s);
