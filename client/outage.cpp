#include "client/outage.h"

#include "client/config.h"
#include "client/frame.h"
#include "plumbing/clock.h"
#include "plumbing/deadline.h"
#include "wire/link.h"

#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>

static bool gone;
static Deadline next_look = DEADLINE_NONE;

bool outage_is_outage(int err, bool index_exists) {
  return link_is_outage_error(err) || !index_exists;
}

bool outage_active(void) { return gone; }

static bool bound_index_exists(void) {
  char name[IF_NAMESIZE];
  return if_indextoname(static_cast<unsigned>(g_config.ifindex), name) != nullptr;
}

bool outage_note_failure(int err) {
  if (gone) return true;
  if (!outage_is_outage(err, bound_index_exists())) return false;
  gone = true;
  next_look = deadline_after(clock_now_ms(), OUTAGE_LOOK_MS);
  fprintf(stderr, "brantel: %s is gone; waiting for it to return (CTRL-] closes)\n",
          g_config.ifname);
  return true;
}

SendOutcome outage_send(const PacketBuffer *frame) {
  if (gone) return SEND_LINK_GONE;
  if (send_frame(g_config.packet_fd, g_config.ifindex, frame) == 0) return SEND_DONE;
  return outage_note_failure(errno) ? SEND_LINK_GONE : SEND_FAILED;
}

int outage_wait_ms(int64_t now_ms) {
  if (!gone) return -1;
  return deadline_poll_timeout(next_look, now_ms);
}

// Brings the interface up and binds the socket to its current index.
// Returns whether the link is usable again: only once it has its carrier
// (IFF_RUNNING), as frames sent before are dropped without a word, the
// window-size report among them.
static bool rebind(void) {
  const char *failed = nullptr;
  if (g_config.ioctl_fd < 0 || link_bring_up(g_config.ioctl_fd, g_config.ifname, &failed) != 0)
    return false;
  const int flags = link_get_flags(g_config.ioctl_fd, g_config.ifname);
  if (flags < 0 || (flags & IFF_RUNNING) == 0) return false;
  const int index = static_cast<int>(if_nametoindex(g_config.ifname));
  if (index == 0) return false;
  // The error the outage left on the socket would otherwise be reported by
  // the first receive on the new link, as a second outage.
  int pending = 0;
  socklen_t len = sizeof pending;
  (void)getsockopt(g_config.packet_fd, SOL_SOCKET, SO_ERROR, &pending, &len);
  // The same socket, so the filter attached at start-up still holds.
  if (link_bind_packet_socket(g_config.packet_fd, index) != 0) return false;
  g_config.ifindex = index;
  return true;
}

bool outage_look(int64_t now_ms) {
  if (!gone || !deadline_passed(next_look, now_ms)) return false;
  next_look = deadline_after(now_ms, OUTAGE_LOOK_MS);
  // Not there yet, or not usable yet: quietly look again a second later.
  if (!rebind()) return false;
  gone = false;
  return true;
}

void outage_say_back(void) {
  if (!gone) fprintf(stderr, "brantel: %s is back\n", g_config.ifname);
}
