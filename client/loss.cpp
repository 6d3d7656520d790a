#include "client/loss.h"

#include <linux/if_packet.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

long loss_take_kernel_drops(int packet_fd, LossCounts *loss) {
  tpacket_stats st;
  memset(&st, 0, sizeof st);
  socklen_t len = sizeof st;
  if (getsockopt(packet_fd, SOL_PACKET, PACKET_STATISTICS, &st, &len) != 0) return -1;
  loss->kernel_frames += st.tp_drops;
  return static_cast<long>(st.tp_drops);
}

// Appends to out at *n, never past size.
static void append(char *out, size_t size, size_t *n, const char *text) {
  if (*n + 1 >= size) return;
  int w = snprintf(out + *n, size - *n, "%s", text);
  if (w > 0) *n += static_cast<size_t>(w) < size - *n ? static_cast<size_t>(w) : size - *n - 1;
}

size_t loss_line(const LossCounts *loss, char *out, size_t size) {
  size_t n = 0;
  if (size == 0) return 0;
  out[0] = '\0';
  if (loss->kernel_frames == 0 && loss->queue_bytes == 0 && loss->closed_bytes == 0 &&
      loss->failed_bytes == 0)
    return 0;
  char part[160];
  const char *sep = " ";
  append(out, size, &n, "brantel: console output lost:");
  if (loss->kernel_frames > 0) {
    snprintf(part, sizeof part, "%s%llu frames dropped by the kernel", sep,
             static_cast<unsigned long long>(loss->kernel_frames));
    append(out, size, &n, part);
    sep = ", ";
  }
  if (loss->queue_bytes > 0) {
    snprintf(part, sizeof part, "%s%llu bytes dropped from the full output queue", sep,
             static_cast<unsigned long long>(loss->queue_bytes));
    append(out, size, &n, part);
    sep = ", ";
  }
  if (loss->closed_bytes > 0) {
    snprintf(part, sizeof part, "%s%llu bytes still waiting at the close", sep,
             static_cast<unsigned long long>(loss->closed_bytes));
    append(out, size, &n, part);
    sep = ", ";
  }
  if (loss->kernel_frames > 0 || loss->queue_bytes > 0 || loss->closed_bytes > 0)
    append(out, size, &n, " (the terminal could not keep up)");
  if (loss->failed_bytes > 0) {
    snprintf(part, sizeof part, "%s%llu bytes not written (%s)", sep,
             static_cast<unsigned long long>(loss->failed_bytes), strerror(loss->failed_errno));
    append(out, size, &n, part);
  }
  append(out, size, &n, "\n");
  return n;
}
