/*
 * Collects the kernel's drop counts into a LossCounts and turns the whole record into one line of
 * text. loss_line passes a running length through the append helpers, so each part starts where
 * the last one ended and a short buffer cuts the line instead of being overrun. Output losses come
 * first, then lost keys, joined by "; " when both occur.
 */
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
  // snprintf returns the length it wanted, not what it wrote: with size 10, *n 6 and six
  // characters of text, three fit and *n becomes 9, the terminator's place.
  if (w > 0) *n += static_cast<size_t>(w) < size - *n ? static_cast<size_t>(w) : size - *n - 1;
}

// Appends ", COUNT WHAT" (" COUNT WHAT" for the first part) when count is
// not 0.
static void append_count(char *out, size_t size, size_t *n, const char **sep,
                         uint64_t count, const char *what) {
  // A zero count leaves *sep alone, so the first part that counts still gets the plain space.
  if (count == 0) return;
  char part[160];
  snprintf(part, sizeof part, "%s%llu %s", *sep, static_cast<unsigned long long>(count), what);
  append(out, size, n, part);
  *sep = ", ";
}

// "console output lost: ..." with each reason that counted.
static void append_output_loss(const LossCounts *loss, char *out, size_t size, size_t *np) {
  size_t &n = *np;
  const bool slow = loss->kernel_frames > 0 || loss->queue_bytes > 0 || loss->closed_bytes > 0;
  const char *sep = " ";
  append(out, size, &n, "console output lost:");
  append_count(out, size, &n, &sep, loss->kernel_frames, "frames dropped by the kernel");
  append_count(out, size, &n, &sep, loss->queue_bytes, "bytes dropped from the full output queue");
  append_count(out, size, &n, &sep, loss->closed_bytes, "bytes still waiting at the close");
  // Stands before the failed writes, whose cause is the errno text instead.
  if (slow) append(out, size, &n, " (the terminal could not keep up)");
  if (loss->failed_bytes > 0) {
    char failed[96];
    snprintf(failed, sizeof failed, "bytes not written (%s)", strerror(loss->failed_errno));
    append_count(out, size, &n, &sep, loss->failed_bytes, failed);
  }
}

size_t loss_line(const LossCounts *loss, char *out, size_t size) {
  size_t n = 0;
  if (size == 0) return 0;
  // Covers the return with nothing lost, and size 1, where append writes nothing.
  out[0] = '\0';
  const bool slow = loss->kernel_frames > 0 || loss->queue_bytes > 0 || loss->closed_bytes > 0;
  const bool output_lost = slow || loss->failed_bytes > 0;
  if (!output_lost && loss->key_bytes == 0) return 0;
  append(out, size, &n, "brantel: ");
  if (output_lost) append_output_loss(loss, out, size, &n);
  if (loss->key_bytes > 0) {
    char keys[96];
    snprintf(keys, sizeof keys, "%sinput lost: %llu bytes typed while the interface was gone",
             output_lost ? "; " : "", static_cast<unsigned long long>(loss->key_bytes));
    append(out, size, &n, keys);
  }
  append(out, size, &n, "\n");
  return n;
}

