/*
 * Queues two kinds of output for the stations sharing a console: lines about who came or went, and
 * what waits in the guests' rings. server_share_send drains the rings and returns when it wants to
 * be called again. At a session's end or an expiry the state changes first, the resulting
 * ShareTold is then sent, and server_share_track comes last, because it reads the guest list that
 * the change left.
 */
#include "server/runtime/share_send.h"

#include "server/runtime/link.h"
#include "server/runtime/verbose_log.h"
#include "server/runtime/watch.h"
#include "wire/frame.h"
#include "wire/mac.h"

#include <algorithm>
#include <cstring>

// own_mac counts once have_own_mac is set; until then the form of the address alone decides.
static bool may_go_to(const ServerRuntime *rt, const uint8_t station[6]) {
  if (!mac_names_one_station(station)) return false;
  return !(rt->state.have_own_mac && memcmp(station, rt->state.own_mac, 6) == 0);
}

static bool is_refusal(ShareTellKind kind) {
  return kind == SHARE_TELL_FULL || kind == SHARE_TELL_TOO_OFTEN;
}

static void log_event(ServerRuntime *rt, const ShareTold *told, const ServerConsole *c,
                      long long now_ms) {
  char who[18], before[18];
  mac_format(told->station, who);
  mac_format(told->previous, before);
  const char *n = c->label.c_str();
  switch (told->event) {
    case SHARE_EVENT_WATCH:
      server_log_session(rt, now_ms, "%s: %s watching", n, who);
      break;
    case SHARE_EVENT_JOIN:
      server_log_session(rt, now_ms, "%s: %s joined", n, who);
      break;
    case SHARE_EVENT_TAKE:
      server_log_session(rt, now_ms, "%s: %s took over from %s", n, who, before);
      break;
    case SHARE_EVENT_LEAVE:
      server_log_session(rt, now_ms, "%s: %s left", n, who);
      break;
    case SHARE_EVENT_STOP:
      server_log_session(rt, now_ms, "%s: %s stopped watching", n, who);
      break;
    case SHARE_EVENT_SILENT:
      server_log_session(rt, now_ms, "%s: %s let go: nothing heard for the idle time", n,
                         who);
      break;
    case SHARE_EVENT_FULL:
      server_log_session(rt, now_ms, "%s: %s refused: full", n, who);
      break;
    case SHARE_EVENT_TOO_OFTEN:
      server_log_session(rt, now_ms, "%s: %s refused: too many choices", n, who);
      break;
    case SHARE_EVENT_NONE:
      break;
  }
}

void server_share_tell(ServerRuntime *rt, const ShareTold *told, long long now_ms) {
  for (const ShareTell &t : told->tells) {
    if (rt->config.quiet || !may_go_to(rt, t.to)) continue;
    const ServerConsole *c = &rt->state.consoles[static_cast<size_t>(t.console)];
    // A refusal answers the station's own frames: one in a while, as the
    // other notices to a refused station.
    if (is_refusal(t.kind)) {
      std::lock_guard<std::recursive_mutex> held(rt->shared->lock);
      if (!station_limiter_allow(&rt->shared->notices.limit, t.to, c->number * 8 + 7,
                                 NOTICE_STATION_COST, 1, now_ms))
        continue;
    }
    // Lost like a frame on the wire when there is no interface or no room.
    if (rt->packet_fd < 0 || !server_tx_make_room(rt, 1)) continue;
    const std::string text = share_tell_text(&rt->state, &t);
    server_txq_put_output(&rt->tx, t.to, c->number,
                          reinterpret_cast<const uint8_t *>(text.data()), text.size());
  }
  // The event is logged even when the lines above were skipped, as with -q or without an
  // interface. The console is taken from the first tell, so an empty list logs nothing.
  if (told->event != SHARE_EVENT_NONE && !told->tells.empty())
    log_event(rt, told, &rt->state.consoles[static_cast<size_t>(told->tells[0].console)],
              now_ms);
}

// Call it after a change to the guests: the index is added or removed where list and guests
// disagree, so a repeated call changes nothing and no index is listed twice.
void server_share_track(ServerRuntime *rt, ServerConsole *c) {
  const size_t i = server_console_index(rt, c);
  std::vector<size_t> &list = rt->sharing;
  const auto at = std::find(list.begin(), list.end(), i);
  if (c->share.guests.empty() && at != list.end()) list.erase(at);
  if (!c->share.guests.empty() && at == list.end()) list.push_back(i);
}

Deadline server_share_send(ServerRuntime *rt, ServerConsole *c, bool all, long long now_ms) {
  Deadline wake = DEADLINE_NONE;
  const int index = static_cast<int>(server_console_index(rt, c));
  for (size_t k = 0; k < c->share.guests.size(); k++) {
    ShareGuest *g = &c->share.guests[k];
    Ring *ring = share_guest_ring(g);
    if (rt->packet_fd < 0) return wake;  // kept (or dropped, told) until the link is back
    if (ring->used > 0 && g->skipped > 0) {  // said before what follows the gap
      ShareTold told;
      share_tell_skipped(&rt->state, index, k, &told);
      server_share_tell(rt, &told, now_ms);
      // share_tell_skipped was given the state to work on, so guest and ring are looked up again
      // instead of trusting the old pointers.
      g = &c->share.guests[k];
      ring = share_guest_ring(g);
    }
    const uint8_t *span[2];
    size_t len[2];
    for (int frames = 0; ring_peek(ring, span, len) > 0; frames++) {
      // `all` lifts the hold, the frame count and the credit, but not the need for room in the
      // queue.
      if (!all) {
        // Less than a frame waits for more, a moment.
        if (ring->used < FRAME_MAX_PAYLOAD && !deadline_passed(g->hold_until, now_ms)) {
          wake = deadline_earliest(wake, g->hold_until);
          break;
        }
        // Tested before the credit is taken, so a guest stopped after 16 frames has not paid for a
        // seventeenth.
        if (frames == SHARE_GUEST_FRAMES_PER_PASS) {
          wake = now_ms;  // the rest on the next pass
          break;
        }
        if (!rate_bucket_take(&rt->share_credit, &SHARE_GUEST_RULE, now_ms, 1)) {
          // At least 1 ms ahead: with now_ms 5000 and a computed wait of 0 this gives 5001, not a
          // time already reached that would bring the loop straight back.
          wake = deadline_earliest(
              wake, now_ms + std::max<long long>(
                                 1, rate_bucket_wait_ms(&rt->share_credit, &SHARE_GUEST_RULE,
                                                        now_ms, 1)));
          break;
        }
      }
      // The socket's room brings the next pass.
      if (rt->tx_blocked != SERVER_TX_FLOWING || !server_tx_make_room(rt, 1)) break;
      // Only the first span is offered, and just what the queue took leaves the ring; the next
      // ring_peek finds the rest.
      const size_t took = server_txq_put_output(&rt->tx, g->station, c->number, span[0], len[0]);
      ring_drop(ring, took);
      g->sent += took;
    }
    // A ring that still holds output keeps its hold deadline.
    if (ring->used == 0) g->hold_until = DEADLINE_NONE;
  }
  return wake;
}

void server_share_session_ended(ServerRuntime *rt, ServerConsole *c, long long now_ms) {
  if (c->share.guests.empty()) return;
  (void)server_share_send(rt, c, true, now_ms);
  // Comes after the send above, which still needs the guests and their rings.
  ShareTold told;
  share_session_ended(&rt->state, static_cast<int>(server_console_index(rt, c)), &told);
  server_share_tell(rt, &told, now_ms);
  server_share_track(rt, c);
}

void server_share_expire(ServerRuntime *rt, ServerConsole *c, long long now_ms) {
  // The console's timer also fires for its other deadlines, so a call may come before a guest's
  // idle time is up.
  if (!deadline_passed(share_next_expiry(&c->share), now_ms)) return;
  ShareTold told;
  share_expire(&rt->state, static_cast<int>(server_console_index(rt, c)), now_ms, &told);
  server_share_tell(rt, &told, now_ms);
  server_share_track(rt, c);
}
