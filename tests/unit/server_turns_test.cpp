// Turn-taking at the server's send queue: who reads next, how much, and in
// which order the queued frames leave.
#include "pbuf/pbuf.h"
#include "server/core/turns.h"
#include "server/core/send_queue.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Sharing shortens a turn, and a round of turns fits the queue without
// waiting for the socket.
static_assert(SERVER_TURN_FRAMES_SHARED < SERVER_TURN_FRAMES_ALONE, "");
static_assert(SERVER_TURN_FRAMES_ALONE <= SERVER_TX_SLOTS / 2, "");

// The order for frames of these groups, queued in these turns; without
// turns, each frame is a turn of its own.
std::vector<int> interleave(const std::vector<int> &group, std::vector<unsigned> turn = {}) {
  if (turn.empty())
    for (size_t i = 0; i < group.size(); i++) turn.push_back(static_cast<unsigned>(i));
  std::vector<int> order(group.size());
  server_tx_interleave(group.data(), turn.data(), static_cast<int>(group.size()), order.data());
  return order;
}

TEST(ServerTurns, InterleaveTakesOneTurnOfEachSenderInTurn) {
  struct Case {
    std::vector<int> group;
    std::vector<unsigned> turn;
    std::vector<int> order;
  } cases[] = {
      {{}, {}, {}},
      {{3, 3, 3}, {}, {0, 1, 2}},
      // An echo queued behind a stream's frames goes second.
      {{0, 0, 0, 0, 1}, {}, {0, 4, 1, 2, 3}},
      {{0, 0, 1, 1, -1}, {}, {0, 2, 4, 1, 3}},
      // Senders keep the order of their first frame; each its own order.
      {{2, 0, 2, 0, 2, 7}, {}, {0, 1, 5, 2, 3, 4}},
      // A turn's frames stay together: the echo waits behind one turn.
      {{0, 0, 0, 0, 1}, {1, 1, 1, 1, 2}, {0, 1, 2, 3, 4}},
      // Two rounds of two streams and an echo: one turn of each, then the
      // second turns.
      {{0, 0, 1, 1, 0, 0, 2}, {1, 1, 2, 2, 3, 3, 4}, {0, 1, 2, 3, 6, 4, 5}},
      // A console's frames of two turns in a row are two runs.
      {{0, 0, 1, 0}, {1, 2, 3, 4}, {0, 2, 1, 3}},
  };
  for (const Case &c : cases) EXPECT_EQ(interleave(c.group, c.turn), c.order);

  // A full queue of a stream's turns of four frames with one echo near its
  // end: the echo after the first turn, the stream's frames in their order
  // around it.
  std::vector<int> full(SERVER_TX_SLOTS, 0);
  std::vector<unsigned> turns;
  for (int i = 0; i < SERVER_TX_SLOTS; i++) turns.push_back(static_cast<unsigned>(i / 4));
  full[60] = 1;
  turns[60] = 1000;
  std::vector<int> want = {0, 1, 2, 3, 60};
  for (int i = 4; i < SERVER_TX_SLOTS; i++)
    if (i != 60) want.push_back(i);
  EXPECT_EQ(interleave(full, turns), want);
}

TEST(ServerTurns, EachConsoleJoinsARoundOnceInTheOrderItAsked) {
  ServerTurns t;
  server_turns_init(&t, 4);
  server_turns_join(&t, 2);
  server_turns_join(&t, 0);
  server_turns_join(&t, 2);
  server_turns_join(&t, 9);  // no such console
  std::vector<size_t> round;
  server_turns_take_round(&t, &round);
  EXPECT_EQ(round, (std::vector<size_t>{2, 0}));
  EXPECT_TRUE(t.waiting.empty());
  // What is left after a turn asks again for the next round.
  server_turns_join(&t, 0);
  server_turns_take_round(&t, &round);
  EXPECT_EQ(round, (std::vector<size_t>{0}));
}

// Consoles with little to say (an echo) read before the streams, whose
// last turn was spent, and the caller learns where the streams begin.
TEST(ServerTurns, ConsolesWithLittleToSayGoBeforeTheStreams) {
  ServerTurns t;
  server_turns_init(&t, 5);
  server_turns_spent(&t, 3, true);
  server_turns_spent(&t, 0, true);
  for (size_t i : {3, 1, 0, 4}) server_turns_join(&t, i);
  std::vector<size_t> round;
  EXPECT_EQ(server_turns_take_round(&t, &round), 2u);
  EXPECT_EQ(round, (std::vector<size_t>{1, 4, 3, 0}));
  // A stream that ran dry has little to say again.
  server_turns_spent(&t, 3, false);
  for (size_t i : {0, 3}) server_turns_join(&t, i);
  EXPECT_EQ(server_turns_take_round(&t, &round), 1u);
  EXPECT_EQ(round, (std::vector<size_t>{3, 0}));
}

TEST(ServerTurns, AStreamAloneTakesLongTurnsUnlessOthersShareOrSomeoneTypesElsewhere) {
  ServerTurns t;
  server_turns_init(&t, 3);
  struct Case {
    size_t consoles, console;
    int64_t now;
    int frames;
  };
  EXPECT_EQ(server_turn_frames(&t, 1, 0, 0), SERVER_TURN_FRAMES_ALONE);
  EXPECT_EQ(server_turn_frames(&t, 2, 0, 0), SERVER_TURN_FRAMES_SHARED);
  EXPECT_EQ(server_turn_frames(&t, 200, 0, 0), SERVER_TURN_FRAMES_SHARED);
  server_turns_typed(&t, 1, 1000);
  const Case typed_on_1[] = {
      {1, 0, 1000, SERVER_TURN_FRAMES_SHARED},
      {1, 0, 1000 + SERVER_TYPING_MS - 1, SERVER_TURN_FRAMES_SHARED},
      {1, 0, 1000 + SERVER_TYPING_MS, SERVER_TURN_FRAMES_ALONE},
      // Its own keys do not shorten a console's turns.
      {1, 1, 1000, SERVER_TURN_FRAMES_ALONE},
      {2, 1, 1000, SERVER_TURN_FRAMES_SHARED},
  };
  for (const Case &c : typed_on_1)
    EXPECT_EQ(server_turn_frames(&t, c.consoles, c.console, c.now), c.frames)
        << c.consoles << " consoles, console " << c.console << " at " << c.now;
}

// The queue itself: frames move, buffers stay with their frames, each
// turn's frames stay together, and a partly sent queue keeps each
// console's order when interleaved again.
TEST(ServerTurns, QueueInterleavesItsFramesInPlace) {
  ServerTxQueue q;
  ASSERT_TRUE(server_txq_init(&q));
  const uint8_t a[6] = {2, 0, 0, 0, 0, 1}, b[6] = {2, 0, 0, 0, 0, 2};
  const uint8_t text[] = "abcdef";
  q.head = SERVER_TX_SLOTS - 2;  // wraps
  auto order = [&q]() {
    std::string seen;
    for (int i = 0; i < q.count; i++) {
      const ServerTxFrame *f = server_txq_at(&q, i);
      seen += f->group < 0 ? 'S' : static_cast<char>(f->buf->data[4]);
      EXPECT_EQ(f->dest[5], f->group == 0 ? 1 : 2);
    }
    return seen;
  };
  server_txq_begin_turn(&q);
  for (int i = 0; i < 2; i++) server_txq_put_output(&q, a, 0, text + i, 1);
  server_txq_begin_turn(&q);
  server_txq_put_output(&q, b, 1, text + 3, 1);
  server_txq_put_scan_reply(&q, b, 5);
  server_txq_begin_turn(&q);
  server_txq_put_output(&q, a, 0, text + 2, 1);
  server_txq_interleave(&q);
  EXPECT_EQ(order(), "abdSc");
  server_txq_drop(&q, 2);
  server_txq_begin_turn(&q);
  server_txq_put_output(&q, b, 1, text + 4, 1);
  server_txq_interleave(&q);
  EXPECT_EQ(order(), "dSce");
  server_txq_free(&q);
}

}  // namespace
