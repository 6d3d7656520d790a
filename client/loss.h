// Console output that never reached standard output: frames the kernel
// dropped because the socket's receive queue was full, and bytes the client
// dropped because its output queue was full or standard output failed; and
// typed input that never left: keys typed while the interface was gone.
#pragma once

#include <cstddef>
#include <cstdint>

struct LossCounts {
  uint64_t kernel_frames;  // PACKET_STATISTICS tp_drops, summed
  uint64_t queue_bytes;    // dropped for a full output queue
  uint64_t closed_bytes;   // still waiting when the user closed
  uint64_t failed_bytes;   // dropped because writing standard output failed
  int failed_errno;        // why, for the first such failure
  uint64_t key_bytes;      // typed while the interface was gone, not sent
};

// Adds the frames the kernel dropped on the packet socket since the last
// call (the kernel resets its count on every read). Returns the number
// added, or -1 with errno from getsockopt.
long loss_take_kernel_drops(int packet_fd, LossCounts *loss);

// Formats the one line told at exit into out (with its line break), or an
// empty string when nothing was lost. Returns the length.
size_t loss_line(const LossCounts *loss, char *out, size_t size);
