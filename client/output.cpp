#include "client/output.h"

#include "client/config.h"
#include "client/say.h"
#include "plumbing/clock.h"
#include "plumbing/deadline.h"
#include "plumbing/stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

size_t g_output_queue_limit = OUTQ_LIMIT;

static OutQueue queue;
static SayStream lines;  // line ends of what stdout's stream writes
static LossCounts loss;
static OutputEnd ending = OUTPUT_END_FAIL;
static uint64_t traced_queue_bytes;  // queue drops already traced
static uint64_t closed_bytes;        // dropped at the close

// Everything the buffered stdout stream takes (the client's own lines, never
// console output) ends up in the queue, behind the console output already
// waiting there, with the line ends the terminal needs.
static ssize_t stdout_to_queue(void *, const char *buf, size_t n) {
  size_t len = n;
  const char *out = say_line_ends(&lines, buf, &len);
  outq_write(&queue, out, len);
  return static_cast<ssize_t>(n);
}

static void finish_output(void) {
  fflush(stdout);
  // One budget for everything that is still to be written: the messages
  // left in the queue, then the loss line. After the close key the whole
  // exit stays within 50 ms, however stuck the terminal is.
  const int budget = ending == OUTPUT_END_DRAIN ? -1 : ending == OUTPUT_END_CLOSE ? 50 : 1000;
  const Deadline end = budget < 0 ? DEADLINE_NONE : deadline_after(clock_now_ms(), budget);
  // The shell's prompt comes next: not on the console's open line.
  if (say_take_open_line()) outq_write(&queue, "\r\n", 2);
  outq_drain(&queue, end);
  loss.queue_bytes = queue.dropped;
  loss.closed_bytes = closed_bytes;
  loss.failed_bytes = queue.failed;
  loss.failed_errno = queue.failed_errno;
  if (g_config.packet_fd >= 0) loss_take_kernel_drops(g_config.packet_fd, &loss);
  // The terminal is in its own mode again by now (the terminal's exit
  // handler, registered after this one, runs first), so the loss line
  // needs no line ends of ours.
  // The line goes to standard error, which may be the very terminal that
  // stopped taking output: it gets the same time as the queue, no more.
  char line[256];
  size_t len = loss_line(&loss, line, sizeof line);
  if (len > 0) {
    fflush(stderr);
    Stream err_out;
    stream_open(&err_out, STDERR_FILENO);
    int err;
    (void)stream_write_within(&err_out, line, len, end, &err);
    stream_close(&err_out);
  }
}

int output_start(void) {
  if (outq_open(&queue, g_output_queue_limit) != 0) return -1;
  say_stream_init(&lines, STDOUT_FILENO);
  fflush(stdout);
  cookie_io_functions_t io;
  memset(&io, 0, sizeof io);
  io.write = stdout_to_queue;
  FILE *through_queue = fopencookie(nullptr, "w", io);
  if (through_queue == nullptr) return -1;
  setvbuf(through_queue, nullptr, _IOFBF, BUFSIZ);
  stdout = through_queue;
  if (lines.terminal) say_set_end_line_fd(queue.out.fd);
  atexit(finish_output);
  return 0;
}

void output_console(const void *data, size_t n) {
  fflush(stdout);  // traces first, then the output they announce
  outq_write(&queue, data, n);
  if (lines.terminal) say_console_written(data, n);
}

bool output_flush(void) { return outq_flush(&queue); }

void output_gather(bool on) {
  fflush(stdout);
  queue.gather = on;
  if (!on) outq_flush(&queue);
}

bool output_pending(void) { return outq_pending(&queue); }

int output_fd(void) { return queue.out.fd; }

int output_wait_ms(void) {
  if (queue.ring.size == 0) return -1;  // nothing held: no need for the clock
  const int ms = outq_release_wait(&queue, clock_now_ms());
  if (ms != 0) return ms;
  // Only a fault of ours could make it fail; the pages then stay resident.
  if (outq_release(&queue) != 0 && g_config.debug_level >= 1)
    printf("madvise() failed: %s\n", strerror(errno));
  return -1;
}

void output_trace_losses(int packet_fd) {
  long frames = loss_take_kernel_drops(packet_fd, &loss);
  if (frames > 0) printf("lost %ld frames: the socket's receive queue was full\n", frames);
  if (queue.dropped > traced_queue_bytes) {
    printf("lost %llu bytes: the output queue was full\n",
           static_cast<unsigned long long>(queue.dropped - traced_queue_bytes));
    traced_queue_bytes = queue.dropped;
  }
}

void output_count_lost_keys(size_t n) { loss.key_bytes += n; }

void output_end(OutputEnd how) {
  ending = how;
  if (how == OUTPUT_END_CLOSE) {
    closed_bytes += queue.ring.used;
    outq_discard(&queue);
  }
}
