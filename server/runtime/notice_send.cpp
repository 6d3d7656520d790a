/*
 * Turns a notice into a console output frame for one station and puts it on the send queue. It
 * must first pass the limits shared by the workers, then find an open packet socket and room in
 * the queue. The shared lock covers the limits and the logging, but is let go while the queue is
 * used.
 */
#include "server/runtime/notice_send.h"

#include "plumbing/clock.h"
#include "server/runtime/link.h"
#include "server/runtime/verbose_log.h"
#include "wire/mac.h"

#include <cstdio>
#include <cstring>
#include <ctime>

// One line per notice with -v, within the limits of such lines; the ones
// not logged, sent or held back by the notices' limits, are counted in the
// next line.
static void log_notice(ServerRuntime *rt, const Notice *n, bool sent, long long now_ms) {
  // The caller holds the shared lock: the counts below are read and reset here without taking it.
  ServerNotices *ns = &rt->shared->notices;
  if (rt->verbose == 0) return;
  char mac[18];
  mac_format(n->station, mac);
  char more[96] = "";
  if (ns->sent_unlogged > 0 || ns->held_unlogged > 0)
    snprintf(more, sizeof more, " (and %lu more sent, %lu more held back, not logged)",
             ns->sent_unlogged, ns->held_unlogged);
  const std::string label =
      n->console >= 0 ? rt->state.consoles[static_cast<size_t>(n->console)].label
                      : "console " + std::to_string(n->number);
  const std::string line = label + ": notice \"" + notice_kind_name(n->kind) + "\" to " + mac +
                           " " + (sent ? "sent" : "held back by the limits") + more;
  // A refused line adds its own notice to the count, so sent_unlogged goes from 2 to 3; the next
  // line let through reports the 3 and clears both counts.
  if (server_log_within(rt, LOG_NOTICE, now_ms, line))
    ns->sent_unlogged = ns->held_unlogged = 0;
  else
    (sent ? ns->sent_unlogged : ns->held_unlogged)++;
}

void server_notice_send(ServerRuntime *rt, const Notice *n, long long now_ms) {
  if (n->kind == NOTICE_NONE || rt->config.quiet) return;
  {
    std::lock_guard<std::recursive_mutex> held(rt->shared->lock);
    if (!notice_allow(&rt->shared->notices, n, now_ms)) {
      log_notice(rt, n, false, now_ms);
      return;
    }
  }
  // Lost like a frame on the wire when there is no interface or no room.
  if (rt->packet_fd < 0 || !server_tx_make_room(rt, 1)) return;
  struct tm since {};
  if (n->kind == NOTICE_IN_USE) {
    const ServerConsole *c = &rt->state.consoles[static_cast<size_t>(n->console)];
    // Wall-clock start of the session, from the time elapsed on the clock of now_ms: attached at
    // 10000 and now 75000 gives 65 seconds ago.
    const time_t at = time(nullptr) - static_cast<time_t>((now_ms - c->attached_ms) / 1000);
    if (localtime_r(&at, &since) == nullptr) memset(&since, 0, sizeof since);
  }
  const std::string text = notice_text(&rt->state, n, now_ms, &since);
  server_txq_put_output(&rt->tx, n->station, n->number,
                        reinterpret_cast<const uint8_t *>(text.data()), text.size());
  std::lock_guard<std::recursive_mutex> held(rt->shared->lock);
  log_notice(rt, n, true, now_ms);
}

void server_notice_device(ServerRuntime *rt, ServerConsole *c, NoticeKind kind) {
  Notice n;
  // The index is c's place in the array, so c must point into rt->state.consoles.
  notice_for_device(&rt->state, static_cast<int>(c - rt->state.consoles.data()), kind, &n);
  server_notice_send(rt, &n, clock_now_ms());
}
