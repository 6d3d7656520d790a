/*
 * Finds the single station that offers a console by broadcasting a request and collecting replies
 * until a deadline. script_scan_choose_or_exit drives this: it switches the socket's filter, drops
 * what was already queued, sends the request and hands the received frames to script_scan_note.
 * script_scan_refusal then judges the list, and only its empty result lets the station reach the
 * latch.
 */
#include "client/scriptscan.h"

#include "client/filter.h"
#include "client/silence.h"
#include "plumbing/clock.h"
#include "plumbing/deadline.h"
#include "wire/frame.h"
#include "wire/mac.h"

#include <linux/if_packet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

bool script_scan_applies(const ClientConfig *cfg, bool stdin_is_terminal) {
  return !stdin_is_terminal && latch_applies(cfg);
}

int64_t script_scan_wait_ms(const ClientConfig *cfg) {
  // A wait_ms of 300 gives 300, while 5000 or an unset 0 gives 1000.
  return cfg->wait_ms > 0 && cfg->wait_ms < SCRIPT_SCAN_MS ? cfg->wait_ms : SCRIPT_SCAN_MS;
}

void script_scan_note(ScriptScan *s, const ClientConfig *cfg, const uint8_t *body, size_t n,
                      const uint8_t sender[6]) {
  // The length test comes first because body[1] is read next.
  if (n < 2 || body[0] != FRAME_SCAN_REPLY) return;
  if (body[1] != static_cast<uint8_t>(cfg->console_number)) return;
  if (!mac_names_one_station(sender)) return;
  for (int i = 0; i < s->count; i++)
    if (memcmp(s->stations[i], sender, 6) == 0) return;
  // Duplicates were ruled out above, so with 16 stations kept a repeated reply changes nothing,
  // and only a seventeenth station sets more.
  if (s->count == SCRIPT_SCAN_STATIONS) {
    s->more = true;
    return;
  }
  memcpy(s->stations[s->count++], sender, 6);
}

std::string script_scan_refusal(const ClientConfig *cfg, const ScriptScan *s) {
  if (s->count == 1 && !s->more) return "";
  if (s->count == 0) return silence_line(cfg, nullptr);
  std::string list;
  for (int i = 0; i < s->count; i++) {
    char mac[18];
    mac_format(s->stations[i], mac);
    list += (i > 0 ? ", " : "") + std::string(mac);
  }
  if (s->more) list += ", ...";
  return "brantel: console " + std::to_string(cfg->console_number) + " on " + cfg->ifname +
         " is offered by " + std::to_string(s->count) + (s->more ? " or more" : "") +
         " stations (" + list + "): give DESTMAC\n";
}

void script_scan_choose_or_exit(LatchState *latch) {
  // The replies must pass the socket's filter while the scan lasts.
  ClientConfig scanning = g_config;
  // Only the copy is changed; g_config keeps its mode and serves to restore the filter after the
  // loop.
  scanning.scan_mode = 1;
  (void)filter_attach(g_config.packet_fd, &scanning, nullptr);
  (void)latch_drop_unasked(g_config.packet_fd);  // replies to nobody's request
  uint8_t bytes[FRAME_SMALL_BUFFER];
  PacketBuffer buf;
  memset(&buf, 0, sizeof buf);
  buf.head = buf.data = buf.tail = bytes;
  buf.end = bytes + sizeof bytes;
  frame_build_scan_request(&buf, g_config.console_number);
  if (frame_send_to(g_config.packet_fd, g_config.ifindex, FRAME_BROADCAST, &buf) < 0)
    fprintf(stderr, "sendto failed: %s\n", strerror(errno));

  ScriptScan found{};
  const Deadline end = deadline_after(clock_now_ms(), script_scan_wait_ms(&g_config));
  for (;;) {
    const int ms = deadline_poll_timeout(end, clock_now_ms());
    // The deadline is fixed before the loop, so unrelated frames and interrupted polls cannot
    // prolong the scan.
    if (ms == 0) break;
    pollfd slot = {g_config.packet_fd, POLLIN, 0};
    if (poll(&slot, 1, ms) < 0 && errno != EINTR) break;
    uint8_t frame[FRAME_MAX];
    sockaddr_ll sender;
    socklen_t sender_len = sizeof sender;
    memset(&sender, 0, sizeof sender);
    // Poll may have timed out or been interrupted with no frame queued; MSG_DONTWAIT then makes
    // this fail at once, and the loop checks the deadline again.
    const ssize_t n = recvfrom(g_config.packet_fd, frame, sizeof frame, MSG_DONTWAIT,
                               reinterpret_cast<sockaddr *>(&sender), &sender_len);
    // Testing n first keeps a negative result from becoming a huge size_t below.
    if (n < 0 || sender.sll_halen != 6 || sender.sll_pkttype == PACKET_OTHERHOST) continue;
    script_scan_note(&found, &g_config, frame, static_cast<size_t>(n), sender.sll_addr);
  }
  (void)filter_attach(g_config.packet_fd, &g_config, nullptr);
  const std::string refusal = script_scan_refusal(&g_config, &found);
  if (!refusal.empty()) {
    // exit would flush stdout only after the refusal was printed, so earlier output is pushed out
    // first.
    fflush(stdout);
    fputs(refusal.c_str(), stderr);
    exit(1);
  }
  // An empty refusal means count is 1, so the first slot is filled.
  latch_choose(latch, found.stations[0]);
  latch_publish(latch);
}
