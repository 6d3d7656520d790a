// A console at run time, whatever its kind: its output read and queued as
// frames for the owner (or kept in the backlog), the owner's input queued
// and written, its window size, the end of its session at a hang-up and
// its timed events. What only a program console or a serial console does
// is theirs (server/consoles/program_console.h, server/consoles/serial_console.h).
#include "server/consoles/console.h"
#include "server/consoles/console_log_file.h"

#include "plumbing/clock.h"
#include "plumbing/deadline.h"
#include "server/consoles/console_fault.h"
#include "server/runtime/link.h"
#include "server/sys/server_log.h"
#include "server/runtime/verbose_log.h"
#include "server/runtime/notice_send.h"
#include "server/runtime/share_send.h"
#include "server/consoles/program_console.h"
#include "server/consoles/serial_console.h"
#include "server/runtime/watch.h"
#include "wire/frame.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// A console's output is read at most this many frames' payload at a time,
// and at most READ_ROUNDS reads a turn (while sending, fewer: as many as its
// turn allows, server/core/turns.h), so one busy console cannot starve the
// others.
constexpr size_t READ_FRAMES = 8;
constexpr int READ_ROUNDS = 16;
// While a stream flows, its frames are queued in runs of at least this
// many (its turn allowing): few enough that a read while gathering still
// has room for more than a terminal gives at once (4095 bytes), so that a
// read that does not fill its room tells the terminal is empty.
constexpr size_t RUN_FRAMES = 5;
static_assert((READ_FRAMES - RUN_FRAMES) * FRAME_MAX_PAYLOAD > 4096, "a read's room");
// How long the start of a frame is held back while a stream flows: longer
// than a writer's usual pause between two writes, too short to be seen.
constexpr long long HOLD_MS = 2;

void console_start(ServerRuntime *rt, ServerConsole *c) {
  if (console_is_serial(c)) {
    if (serial_console_open(rt, c)) server_notice_device(rt, c, NOTICE_DEVICE_BACK);
  } else if (program_console_start(rt, c)) {
    console_write_input(rt, c);
  }
}

// Queues one frame of output for the owner; its watchers and joiners are
// sent the same bytes from their own rings (server/runtime/share_send.h).
static size_t queue_one(ServerRuntime *rt, ServerConsole *c, const uint8_t *bytes, size_t n) {
  const size_t took = server_txq_put_output(&rt->tx, c->station, c->number, bytes, n);
  if (!c->share.guests.empty()) {
    share_fan_out(&c->share, bytes, took, clock_now_ms());
    rt->share_owner_frames++;
  }
  return took;
}

// Queues bytes (at most READ_FRAMES payloads) as frames for the attached
// station: full ones only unless `all`. Returns how many it took.
static size_t queue_frames(ServerRuntime *rt, ServerConsole *c, const uint8_t *bytes,
                           size_t n, bool all) {
  size_t done = 0;
  while (n - done >= FRAME_MAX_PAYLOAD || (all && done < n))
    done += queue_one(rt, c, bytes + done, n - done);
  return done;
}

// Whether the console's output goes out as frames now: it has an owner and
// the interface is there. Otherwise it waits in the backlog.
static bool sending(const ServerRuntime *rt, const ServerConsole *c) {
  return c->attached && rt->packet_fd >= 0;
}

// Stops reading the console until the send queue takes frames again: the
// loop hears it from the link and unparks it (console_unpark).
static void park(ServerRuntime *rt, ServerConsole *c) {
  if (!c->parked) rt->parked.push_back(server_console_index(rt, c));
  c->parked = 1;
}

void console_output_ended(ServerRuntime *rt, ServerConsole *c, int err) {
  if (console_is_serial(c)) {  // unplugged: no child to reap
    serial_console_lost(rt, c, err);
    server_notice_device(rt, c, NOTICE_DEVICE_ABSENT);
    server_console_rearm(rt, c);
    return;
  }
  // EIO (or end of file): no process holds the terminal any more. The
  // child is reaped through SIGCHLD; until then the master is not watched.
  c->fd_hup = 1;
  server_watch_console(rt, c);
}

// Reads the console's output and deals with the end of its terminal, for
// the console's own timed and reaping reads.
static void read_and_settle(ServerRuntime *rt, ServerConsole *c, int turn_frames) {
  const ConsoleRead r = console_read_output(rt, c, false, turn_frames);
  if (r.end != CONSOLE_READ_END_NONE)
    console_output_ended(rt, c, r.end);
  else if (r.turn_spent)
    server_turns_join(&rt->turns, server_console_index(rt, c));  // the rest in its turn
}

// Keeps bytes read and not yet queued until the console's next read.
static void keep(ServerConsole *c, const uint8_t *chunk, size_t have, Deadline until) {
  if (c->held.size() < have) c->held.resize(READ_FRAMES * FRAME_MAX_PAYLOAD);
  memcpy(c->held.data(), chunk, have);
  c->held_len = have;
  c->held_until_ms = until;
}

// The bytes read and not yet queued, at the end of a read: kept while
// detached; the start of a frame held back while a stream flows or the
// turn is spent (hold: until `until` at the latest, though the console's
// next turn or read usually comes first); everything held while the socket
// has no room; else queued, the last frame short.
static void settle_rest(ServerRuntime *rt, ServerConsole *c, const uint8_t *chunk,
                        size_t have, bool hold, Deadline until) {
  if (!sending(rt, c)) {
    ring_push_latest(server_backlog(&c->backlog), chunk, have);
    return;
  }
  const size_t whole = have / FRAME_MAX_PAYLOAD;
  if (!server_tx_make_room(rt, static_cast<int>(whole) + 1)) {
    // Parked before any read, the room is not there: it goes when the
    // socket has room again.
    park(rt, c);
    keep(c, chunk, have, DEADLINE_NONE);
    return;
  }
  const size_t done = queue_frames(rt, c, chunk, have, !hold);
  if (have > done) keep(c, chunk + done, have - done, until);
}

// Reads what the console's program (or board) wrote until nothing is left
// (or the round limit), in frames as full as the reads allow: a frame's
// payload is completed by the next read before it is queued. What is left
// at the end goes out short, unless the stream is flowing (this pass filled
// a frame) and holding it a moment may let the next read fill it. While it
// flows, the loop's reads gather a run of frames before any is queued, so
// that the station is woken once for the run rather than for every read
// (a terminal gives a few frames' worth a read); what is held leaves
// HOLD_MS after it was first held at the latest. A console whose frames
// the socket cannot take is parked with its output still in its terminal.
ConsoleRead console_read_output(ServerRuntime *rt, ServerConsole *c, bool may_hold,
                                int turn_frames) {
  uint8_t chunk[READ_FRAMES * FRAME_MAX_PAYLOAD];
  size_t have = c->held_len;  // bytes read and not yet queued or kept
  if (have > 0) memcpy(chunk, c->held.data(), have);
  c->held_len = 0;
  // Held bytes leave when the first of them was due, however many joined.
  const Deadline held_until = have > 0 && c->held_until_ms != DEADLINE_NONE
                                  ? c->held_until_ms
                                  : deadline_after(clock_now_ms(), HOLD_MS);
  // What this turn may queue, in whole frames' payloads; the rest waits in
  // the terminal for the console's next turn.
  const size_t budget = static_cast<size_t>(turn_frames > 0 ? turn_frames : 1) * FRAME_MAX_PAYLOAD;
  size_t queued = 0;
  bool flowing = false, empty = false, more = false;
  // A read shorter than asked emptied the terminal's buffer (or stopped
  // where it wraps: the watch, level-triggered, then says there is more).
  // Reading again at once would wait inside read() for the kernel to refill
  // it; the loop hears when it has, and meanwhile sends what was read.
  bool drained = false;
  int end = CONSOLE_READ_END_NONE;
  if (sending(rt, c) && c->backlog.ring.used > 0) console_flush_backlog(rt, c);
  for (int round = 0; c->fd >= 0; round++) {
    if (drained) {
      empty = true;
      break;
    }
    if (round == READ_ROUNDS || (sending(rt, c) && queued >= budget)) {
      more = true;  // the rest on the next pass, after the others
      break;
    }
    if (sending(rt, c) &&
        (c->backlog.ring.used > 0 || !server_tx_make_room(rt, READ_FRAMES + 1))) {
      park(rt, c);
      break;
    }
    // A hand-over may put the start of the board's ready string before what
    // it reads: room is kept for it.
    const bool handing_over = console_is_serial(c) && c->serial.handover.active;
    size_t want = sizeof chunk - have - (handing_over ? HANDOVER_PREFIX_MAX : 0);
    if (sending(rt, c)) {
      const size_t left = budget > queued + have ? budget - queued - have : 0;
      if (left == 0) {
        more = true;  // this turn is spent
        break;
      }
      if (left < want) want = left;
    }
    ssize_t n = read(c->fd, chunk + have, want);
    if (n > 0) {
      drained = may_hold && static_cast<size_t>(n) < want;
      c->stats.bytes_out += static_cast<unsigned long long>(n);
      size_t got = static_cast<size_t>(n);
      if (console_is_serial(c))  // logged there, and cut while handed over
        got = serial_console_take_output(rt, c, chunk + have, got);
      else
        consolelog_write(&c->log, c->label, chunk + have, got);
      have += got;
      if (have == 0) continue;
      if (!sending(rt, c)) {
        ring_push_latest(server_backlog(&c->backlog), chunk, have);
        have = 0;
        continue;
      }
      flowing = flowing || have >= FRAME_MAX_PAYLOAD;
      // The loop's reads gather a run before queueing it.
      if (may_hold && have < RUN_FRAMES * FRAME_MAX_PAYLOAD) continue;
      size_t done = queue_frames(rt, c, chunk, have, false);
      memmove(chunk, chunk + done, have - done);
      have -= done;
      queued += done;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      empty = true;
      break;
    }
    end = n < 0 ? errno : 0;
    break;
  }
  if (have > 0) {
    const bool flows = may_hold && flowing && empty;
    if (flows && sending(rt, c) && have < RUN_FRAMES * FRAME_MAX_PAYLOAD)
      keep(c, chunk, have, held_until);  // the run is still gathering
    else
      settle_rest(rt, c, chunk, have, flows || more, held_until);
  }
  server_console_rearm(rt, c);
  server_watch_console(rt, c);
  return {end, more};
}

void console_flush_backlog(ServerRuntime *rt, ServerConsole *c) {
  Ring *backlog = server_backlog(&c->backlog);
  const uint8_t *span[2];
  size_t len[2];
  while (sending(rt, c) && ring_peek(backlog, span, len) > 0) {
    if (!server_tx_make_room(rt, 1)) {
      park(rt, c);  // the rest once the socket has room again
      return;
    }
    ring_drop(backlog, queue_one(rt, c, span[0], len[0]));
  }
}

// Appends bytes to the input queue as they are, without writing them; a
// full queue drops the rest: one line when dropping starts, the total once
// the queue has drained (console_write_input).
static void push_input(ServerConsole *c, const uint8_t *bytes, size_t n) {
  size_t dropped_before = c->input.dropped;
  (void)server_queue_push(&c->input, bytes, n);
  c->stats.input_dropped += c->input.dropped - dropped_before;
  if (dropped_before == 0 && c->input.dropped > 0)
    server_log_always("%s: input queue full (%zu bytes): dropping input",
                      c->label.c_str(), c->input.limit);
}

// Queues what break= made of the owner's input, then writes what may go.
static void queue_pieces(ServerRuntime *rt, ServerConsole *c,
                         const std::vector<BreakPiece> &pieces) {
  for (const BreakPiece &piece : pieces) {
    if (piece.is_break)
      serial_console_queue_break(rt, c);
    else
      push_input(c, reinterpret_cast<const uint8_t *>(piece.bytes.data()), piece.bytes.size());
  }
  console_write_input(rt, c);
}

void console_queue_input(ServerRuntime *rt, ServerConsole *c, const uint8_t *bytes,
                         size_t n) {
  if (n == 0) return;
  c->program.touched = 1;
  if (console_is_serial(c) && !c->serial.settings.brk.empty()) {
    std::vector<BreakPiece> pieces;
    serial_console_scan_input(rt, c, bytes, n, &pieces);
    queue_pieces(rt, c, pieces);
    return;
  }
  push_input(c, bytes, n);
  console_write_input(rt, c);
}

void console_write_input(ServerRuntime *rt, ServerConsole *c) {
  const uint8_t *at;
  size_t n;
  while (c->fd >= 0) {
    // A serial console's BREAKs sit between the bytes of its input.
    const size_t limit = console_is_serial(c) ? serial_console_write_limit(rt, c) : SIZE_MAX;
    if (limit == 0 || (n = server_queue_front(&c->input, &at)) == 0) break;
    ssize_t w = write(c->fd, at, std::min(n, limit));
    if (w > 0) {
      c->stats.bytes_in += static_cast<unsigned long long>(w);
      server_queue_drop(&c->input, static_cast<size_t>(w));
      if (console_is_serial(c)) serial_console_wrote(c, static_cast<size_t>(w));
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else {
      // EIO: the program let go of its terminal and is ending; its input
      // goes with it.
      if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        server_log_limited(rt, LOG_INPUT, clock_now_ms(),
                           "%s: write: %s: %zu bytes of input discarded", c->label.c_str(),
                           strerror(errno), c->input.len);
        server_queue_clear(&c->input);
      }
      break;
    }
  }
  server_watch_console(rt, c);
  if (c->input.len == 0 && c->input.dropped > 0) {
    server_log_always("%s: %zu bytes of input dropped: the queue was full",
                      c->label.c_str(), c->input.dropped);
    c->input.dropped = 0;
  }
}

void console_set_size(ServerConsole *c, unsigned rows, unsigned cols) {
  c->rows = rows;
  c->cols = cols;
  if (c->fd < 0) return;  // applied when the program starts again
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  if (ioctl(c->fd, TIOCSWINSZ, &ws) != 0)
    console_fault_say(c->label, &c->size_fault, std::string("TIOCSWINSZ: ") + strerror(errno),
                      "");
  else
    console_fault_over(c->label, &c->size_fault);
}

// Input not yet written is for the program that is going: said with -v.
static void discard_input(ServerRuntime *rt, ServerConsole *c) {
  if (c->input.len > 0 || c->input.dropped > 0)
    server_log_limited(rt, LOG_INPUT, clock_now_ms(), "%s: %zu bytes of input discarded",
                       c->label.c_str(), c->input.len + c->input.dropped);
  server_queue_clear(&c->input);
  c->input.dropped = 0;
}

// What the console printed for the owner that is going, kept or held.
static void drop_output(ServerConsole *c) {
  ring_clear(&c->backlog.ring);
  c->held_len = 0;
}

// The board's session ends as the settings ask: the logout, queued as the
// only input (the queue was just emptied) and written first, then the
// `dtr` pulse.
static void end_board_session(ServerRuntime *rt, ServerConsole *c) {
  if (!serial_console_end_session(c)) return;
  const std::string &logout = c->serial.settings.logout;
  if (!logout.empty()) {
    push_input(c, reinterpret_cast<const uint8_t *>(logout.data()), logout.size());
    console_write_input(rt, c);
  }
  serial_console_end_session_lines(c);
}

void console_end_session(ServerRuntime *rt, ServerConsole *c) {
  discard_input(rt, c);
  if (console_is_serial(c)) {  // no program: the board's session
    drop_output(c);
    end_board_session(rt, c);
  } else if (program_console_end_session(rt, c)) {
    drop_output(c);
  }
  // Whatever that changed of its deadlines.
  server_console_rearm(rt, c);
}

void console_on_timer(ServerRuntime *rt, ServerConsole *c, long long now_ms) {
  server_share_expire(rt, c, now_ms);
  // The frames held are this turn's, beside what it may read.
  if (c->held_len > 0 && deadline_passed(c->held_until_ms, now_ms))
    read_and_settle(rt, c, SERVER_TURN_FRAMES_SHARED +
                               static_cast<int>(c->held_len / FRAME_MAX_PAYLOAD) + 1);
  if (console_is_serial(c)) {
    std::vector<BreakPiece> released;
    if (serial_console_tick(rt, c, now_ms, &released)) console_write_input(rt, c);
    if (!released.empty()) queue_pieces(rt, c, released);
  } else {
    program_console_tick(rt, c, now_ms);
  }
  if (!console_has_process(c) && deadline_passed(c->open_at_ms, now_ms))
    console_start(rt, c);
  server_console_rearm(rt, c);
}

void console_reap(ServerRuntime *rt) {
  ServerConsole *c;
  while ((c = program_console_reap(rt)) != nullptr) {
    // What the program wrote last is still in the terminal: pass it on.
    read_and_settle(rt, c, READ_ROUNDS * static_cast<int>(READ_FRAMES));
    // Input for the program that ended is not for the next one.
    if (program_console_ended(rt, c)) discard_input(rt, c);
  }
}

void console_unpark(ServerRuntime *rt, ServerConsole *c) {
  c->parked = 0;
  server_watch_console(rt, c);
}
