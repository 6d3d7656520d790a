#include "client/output.h"

#include "client/config.h"
#include "plumbing/clock.h"
#include "plumbing/stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

size_t g_output_queue_limit = OUTQ_LIMIT;

// Everything the buffered stdout stream takes (the client's own lines, never
// console output) ends up in the queue, behind the console output already
// waiting there, with the line ends the terminal needs. The cookie is the
// OutputState.
static ssize_t stdout_to_queue(void *cookie, const char *buf, size_t n) {
  OutputState *out = static_cast<OutputState *>(cookie);
  size_t len = n;
  const char *text = say_line_ends(out->say, &out->lines, buf, &len);
  outq_write(&out->queue, text, len);
  return static_cast<ssize_t>(n);
}

// The exit handler, given the record by on_exit.
static void finish_output(int, void *arg) {
  OutputState *out = static_cast<OutputState *>(arg);
  fflush(stdout);
  // One budget for everything that is still to be written: the messages
  // left in the queue, then the loss line. After the close key the whole
  // exit stays within 50 ms, however stuck the terminal is.
  const int budget = out->ending == OUTPUT_END_DRAIN  ? -1
                     : out->ending == OUTPUT_END_CLOSE ? 50
                                                       : 1000;
  const Deadline end = budget < 0 ? DEADLINE_NONE : deadline_after(clock_now_ms(), budget);
  // The shell's prompt comes next: not on the console's open line.
  if (say_take_open_line(out->say)) outq_write(&out->queue, "\r\n", 2);
  outq_drain(&out->queue, end);
  LossCounts *loss = &out->loss;
  loss->queue_bytes = out->queue.dropped;
  loss->closed_bytes = out->closed_bytes;
  loss->failed_bytes = out->queue.failed;
  loss->failed_errno = out->queue.failed_errno;
  if (g_config.packet_fd >= 0) loss_take_kernel_drops(g_config.packet_fd, loss);
  // The terminal is in its own mode again by now (the terminal's exit
  // handler, registered after this one, runs first), so the loss line
  // needs no line ends of ours.
  // The line goes to standard error, which may be the very terminal that
  // stopped taking output: it gets the same time as the queue, no more.
  char line[256];
  size_t len = loss_line(loss, line, sizeof line);
  if (out->log != nullptr) {
    const std::string unlogged = sessionlog_end_line(out->log);
    const size_t room = sizeof line - len;
    const size_t add = unlogged.size() < room ? unlogged.size() : room - 1;
    memcpy(line + len, unlogged.data(), add);
    len += add;
  }
  if (len > 0) {
    fflush(stderr);
    Stream err_out;
    stream_open(&err_out, STDERR_FILENO);
    int err;
    (void)stream_write_within(&err_out, line, len, end, &err);
    stream_close(&err_out);
  }
}

// The exit handler registered after the terminal's, so it runs before the
// terminal is put back. What the terminal takes at once goes out raw.
static void end_line_while_raw(int, void *arg) {
  OutputState *out = static_cast<OutputState *>(arg);
  fflush(stdout);
  if (!say_take_open_line(out->say)) return;
  outq_write(&out->queue, "\r\n", 2);
  (void)outq_flush(&out->queue);
}

void output_end_line_before_restore(OutputState *out) { on_exit(end_line_while_raw, out); }

int output_start(OutputState *out, SayState *say) {
  if (outq_open(&out->queue, g_output_queue_limit) != 0) return -1;
  out->say = say;
  say_stream_init(&out->lines, STDOUT_FILENO);
  fflush(stdout);
  cookie_io_functions_t io;
  memset(&io, 0, sizeof io);
  io.write = stdout_to_queue;
  FILE *through_queue = fopencookie(out, "w", io);
  if (through_queue == nullptr) return -1;
  setvbuf(through_queue, nullptr, _IOFBF, BUFSIZ);
  stdout = through_queue;
  if (out->lines.terminal) say_set_end_line_fd(say, out->queue.out.fd);
  on_exit(finish_output, out);
  return 0;
}

void output_console(OutputState *out, const void *data, size_t n) {
  fflush(stdout);  // traces first, then the output they announce
  if (out->log != nullptr) sessionlog_write(out->log, static_cast<const uint8_t *>(data), n);
  outq_write(&out->queue, data, n);
  if (out->lines.terminal) say_console_written(out->say, data, n);
}

bool output_flush(OutputState *out) { return outq_flush(&out->queue); }

void output_gather(OutputState *out, bool on) {
  fflush(stdout);
  out->queue.gather = on;
  if (!on) outq_flush(&out->queue);
}

bool output_pending(const OutputState *out) { return outq_pending(&out->queue); }

int output_fd(const OutputState *out) { return out->queue.out.fd; }

Deadline output_release_deadline(OutputState *out, int64_t now_ms) {
  if (out->queue.ring.size == 0) return DEADLINE_NONE;  // nothing held: no need for the clock
  const int ms = outq_release_wait(&out->queue, now_ms);
  if (ms < 0) return DEADLINE_NONE;
  if (ms > 0) return deadline_after(now_ms, ms);
  // Only a fault of ours could make it fail; the pages then stay resident.
  if (outq_release(&out->queue) != 0 && g_config.debug_level >= 1)
    printf("madvise() failed: %s\n", strerror(errno));
  return DEADLINE_NONE;
}

void output_trace_losses(OutputState *out, int packet_fd) {
  long frames = loss_take_kernel_drops(packet_fd, &out->loss);
  if (frames > 0) printf("lost %ld frames: the socket's receive queue was full\n", frames);
  if (out->queue.dropped > out->traced_queue_bytes) {
    printf("lost %llu bytes: the output queue was full\n",
           static_cast<unsigned long long>(out->queue.dropped - out->traced_queue_bytes));
    out->traced_queue_bytes = out->queue.dropped;
  }
}

void output_count_lost_keys(OutputState *out, size_t n) { out->loss.key_bytes += n; }

void output_end(OutputState *out, OutputEnd how) {
  out->ending = how;
  if (how == OUTPUT_END_CLOSE) {
    out->closed_bytes += out->queue.ring.used;
    outq_discard(&out->queue);
  }
}
