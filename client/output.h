// The connection's standard output: console output goes through the output
// queue (client/outq.h), and so does everything the loop prints on stdout
// (traces, scan lines, messages), in the order it was produced. At exit
// what waits is written out as the way of ending asks, and one line on
// standard error tells any loss.
#pragma once

#include "client/loss.h"
#include "client/outq.h"
#include "client/say.h"
#include "client/sessionlog.h"
#include "plumbing/deadline.h"

#include <cstddef>
#include <cstdint>

// Bound of the output queue. OUTQ_LIMIT in the program; only a test build
// (tests/small_queue_main.cpp) sets a smaller one, so that an overflow can
// be tested with little traffic. The program reads no environment.
extern size_t g_output_queue_limit;

enum OutputEnd {
  OUTPUT_END_DRAIN,  // end of input: write out everything, however long it takes
  OUTPUT_END_CLOSE,  // the close key: console output dropped, the rest gets 50 ms
  OUTPUT_END_FAIL,   // a failure: what waits gets a second at most
};

// Standard output's record (one in the run record).
struct OutputState {
  OutQueue queue;
  SayStream lines;  // line ends of what stdout's stream writes
  SayState *say;    // the line ends' record, for the margin
  LossCounts loss;
  OutputEnd ending = OUTPUT_END_FAIL;
  uint64_t traced_queue_bytes;  // queue drops already traced
  uint64_t closed_bytes;        // dropped at the close
  SessionLog *log;              // -l: gets the console output as it arrives; null for none
};

// Opens the queue, routes stdout through it (its line ends by say) and
// registers the exit handler. out must live until the process ends.
// Returns 0, or -1 with errno.
int output_start(OutputState *out, SayState *say);

// Start-up, right after the terminal went raw (prepare_terminal): registers
// the exit handler that ends the line console output left open while the
// terminal is still raw, so that the terminal gets CR LF as written (put
// back first, it would add a carriage return of its own).
void output_end_line_before_restore(OutputState *out);

// Queues console output (written at once when nothing waits), and logs it
// (-l) as it arrives.
void output_console(OutputState *out, const void *data, size_t n);

// While gathering, console output is only queued; ending the gathering
// writes the batch out with as few writes as standard output allows.
void output_gather(OutputState *out, bool on);

// Writes what waits as far as standard output takes it; true when empty.
bool output_flush(OutputState *out);

// Whether output waits for standard output to take it.
bool output_pending(const OutputState *out);

// Called before each wait of the loop: gives the queue's memory back once
// the queue has been empty for a moment (OUTQ_RELEASE_MS). Returns when
// that is next due, for the loop's wait; none for no limit.
Deadline output_release_deadline(OutputState *out, int64_t now_ms);

// The descriptor the queue writes (polled for POLLOUT while output waits).
int output_fd(const OutputState *out);

// At debug level 1 or more: reads the kernel's drop count and the queue's,
// and traces a line on stdout when either grew since the last call.
void output_trace_losses(OutputState *out, int packet_fd);

// Counts keys typed while the interface was gone (dropped, not sent), for
// the line told at exit.
void output_count_lost_keys(OutputState *out, size_t n);

// Says how exit treats what waits. OUTPUT_END_CLOSE drops the queued
// console output at once (counted as lost).
void output_end(OutputState *out, OutputEnd how);
