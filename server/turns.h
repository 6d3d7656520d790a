// Turn-taking for the packet socket: consoles with output take turns at the
// send queue, so that one console streaming bulk output never makes a
// console with little to say (an echo, a prompt) wait behind its backlog.
//
// A console whose terminal has output joins the round (once); each round
// every console in it, in the order they joined, reads and queues at most
// server_turn_frames frames, and what it leaves in its terminal makes it
// join the next round. Before the queue goes to the socket its frames are
// interleaved console by console (server_tx_interleave), so a frame of one
// console waits behind at most one frame of each other console. Pure: the
// link (server/link.cpp) owns the record and asks the consoles to read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Frames a console may queue in one turn: alone, enough to keep a stream
// at full speed with few calls; while others take turns too, a few, so
// each round is short and the next console's turn comes soon.
constexpr int SERVER_TURN_FRAMES_ALONE = 16;
constexpr int SERVER_TURN_FRAMES_SHARED = 4;

struct ServerTurns {
  std::vector<size_t> waiting;  // console indexes, in the order they joined
  std::vector<uint8_t> joined;  // per console index: 1 while in `waiting`
};

// Turns for consoles 0..count-1, nobody waiting.
void server_turns_init(ServerTurns *t, size_t count);

// The console wants a turn; joining twice before its turn changes nothing.
void server_turns_join(ServerTurns *t, size_t console);

// Takes the round: every console waiting now, in the order they joined,
// into *round (replacing its content); nobody is waiting afterwards.
void server_turns_take_round(ServerTurns *t, std::vector<size_t> *round);

// How many frames each console may queue in a round of `consoles`.
int server_turn_frames(size_t consoles);

constexpr int SERVER_INTERLEAVE_MAX = 64;

// The order in which to send n queued frames (at most
// SERVER_INTERLEAVE_MAX), frame i belonging to group[i] (a console, or
// another kind of sender): one frame of each group in turn, groups in the
// order of their first frame, each group's frames in their own order.
// Writes the queue positions into order[0..n).
void server_tx_interleave(const int *group, int n, int *order);
