// Turn-taking for the packet socket: consoles with output take turns at the
// send queue, so that one console streaming bulk output never makes a
// console with little to say (an echo, a prompt) wait behind its backlog.
//
// A console whose terminal has output joins the round (once). Each round
// the consoles with little to say go first (those whose last turn did not
// use up its frames), then the streams, each group in the order it joined;
// every console reads and queues at most server_turn_frames frames, and
// what it leaves in its terminal makes it join the next round. Before the
// queue goes to the socket its frames are put in runs, one run (a turn's
// frames, together) of each console in turn (server_tx_interleave): a
// client is woken once for a run rather than once a frame, and a frame of
// one console waits behind at most one turn of each other console. While
// someone types on another console,
// a stream takes short turns even alone: a key, and then its echo, wait for
// the stream's turn in progress. Pure: the loop owns the record and asks
// the consoles to read.
#pragma once

#include "plumbing/deadline.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Frames a console may queue in one turn: alone, enough to keep a stream
// at full speed with few calls; while others take turns too, or someone
// types on another console, a few, so each round is short and the next
// console's turn comes soon.
constexpr int SERVER_TURN_FRAMES_ALONE = 16;
constexpr int SERVER_TURN_FRAMES_SHARED = 4;
// How long a console counts as typed on after its owner's last input.
constexpr long long SERVER_TYPING_MS = 2000;

struct ServerTurns {
  std::vector<size_t> waiting;  // console indexes, in the order they joined
  std::vector<uint8_t> joined;  // per console index: 1 while in `waiting`
  std::vector<uint8_t> spent;   // per console index: its last turn used all its frames
  size_t typed;                 // the console its owner typed on last
  Deadline typing_until;        // until when that counts as typing; DEADLINE_NONE: never
};

// Turns for consoles 0..count-1, nobody waiting.
void server_turns_init(ServerTurns *t, size_t count);

// The console wants a turn; joining twice before its turn changes nothing.
void server_turns_join(ServerTurns *t, size_t console);

// Takes the round: every console waiting now into *round (replacing its
// content), those whose last turn was not spent first, then the rest, each
// group in the order they joined; nobody is waiting afterwards. Returns how
// many lead: what they queue may go to the socket before the rest read.
size_t server_turns_take_round(ServerTurns *t, std::vector<size_t> *round);

// The console's turn ended; `spent`: it queued all the frames the turn
// allowed and left output in its terminal.
void server_turns_spent(ServerTurns *t, size_t console, bool spent);

// The console's owner typed on it at `now_ms`.
void server_turns_typed(ServerTurns *t, size_t console, int64_t now_ms);

// How many frames `console` may queue in a round of `consoles` at `now_ms`.
int server_turn_frames(const ServerTurns *t, size_t consoles, size_t console, int64_t now_ms);

constexpr int SERVER_INTERLEAVE_MAX = 64;

// The order in which to send n queued frames (at most
// SERVER_INTERLEAVE_MAX), frame i belonging to group[i] (a console, or
// another kind of sender) and queued in turn[i]: one run of each group in
// turn (its next frames of one turn, together), groups in the order of
// their first frame, each group's frames in their own order. Writes the
// queue positions into order[0..n).
void server_tx_interleave(const int *group, const unsigned *turn, int n, int *order);
