// The one station a session talks to. With a DESTMAC that names one
// station, that one from the start. Without one, every frame goes to the
// broadcast address until the first console output for our console comes
// back: its sender becomes the station for the rest of the session (every
// frame goes to it alone, output from any other is dropped), so that a
// command typed runs on one machine, not on every server of the segment
// that offers the console. Every other station that sends output for our
// console has taken our broadcast keys too: it gets one hang-up addressed
// to it alone, so that it lets the session go, and the user is told which
// stations answered, in one line for those that answer within a moment of
// each other.
#pragma once

#include "client/config.h"
#include "plumbing/deadline.h"

#include <cstdint>
#include <string>

// Stations other than ours remembered (each hung up once); beyond them
// output is dropped without a hang-up, so a storm of forged stations costs
// one frame each at most LATCH_REMEMBERED times.
constexpr int LATCH_REMEMBERED = 32;
// How long after a station is hung up others are gathered into its line.
constexpr int64_t LATCH_GATHER_MS = 200;
// Stations named in one line; further ones are counted.
constexpr int LATCH_NAMED_MAX = 4;

struct LatchState {
  int latched;  // 1 once a station answered
  uint8_t station[6];
  uint8_t others[LATCH_REMEMBERED][6];  // hung up, in the order they answered
  int other_count;
  int told_count;   // others named in a line already
  bool overflowed;  // output came from stations beyond the remembered ones
  bool overflow_told;
  Deadline tell_at = DEADLINE_NONE;  // when the gathered stations are told
};

enum LatchVerdict {
  LATCH_TAKE,     // the first answer: this station is ours from now on; show it
  LATCH_SHOW,     // from our station: show it
  LATCH_HANG_UP,  // from another station, the first time: hang it up, drop the frame
  LATCH_DROP,     // from a station already hung up (or not a single station): drop
};

// Whether a connection latches: connect mode without a DESTMAC that names
// one station.
bool latch_applies(const ClientConfig *cfg);

// Decides on one console-output frame for our console from `sender` (six
// bytes) at now_ms, and records what it takes. Pure.
LatchVerdict latch_decide(LatchState *s, const uint8_t sender[6], int64_t now_ms);

// When the gathered stations are due to be told at now_ms: writes the
// line (with its line break) into *line and returns true; they count as
// told from then on. The first line names every station that answered:
// "brantel: console 0 answered from 3 stations; connected to A, hung up on
// B and C (give DESTMAC to choose)"; a later one names those that answered
// since. Pure.
bool latch_take_line(LatchState *s, int console, int64_t now_ms, std::string *line);

// Milliseconds until a line is due, for the loop's wait; -1 for none.
int latch_wait_ms(const LatchState *s, int64_t now_ms);

// The session's record, for the loop.
extern LatchState g_latch;

// Loop: after latch_decide took a station, makes it the destination of
// every frame from now on (read by a signal handler's hang-up too).
void latch_publish(void);

// The one station the session talks to: the DESTMAC when it names one
// station, the station that answered first once there is one; nullptr
// while frames go to the broadcast (or group) address.
const uint8_t *latch_station(void);
