// The hang-up of this station's session on its console. The frame is built
// once, in the record's own storage, so that every way out can send it: the
// close key, a terminal that went away or cannot be read, and the handlers
// of the signals that end the process (no allocation, one sendto, no
// output).
#pragma once

#include "client/frame.h"

#include <csignal>
#include <cstdint>

// The hang-up's record (one in the run record).
struct HangupState {
  uint8_t bytes[FRAME_SMALL_BUFFER];
  PacketBuffer frame;  // a view of bytes, never freed
  volatile sig_atomic_t ready;  // the frame is built
  // Set once a hang-up went out, so that a signal during the close that
  // follows does not send a second one. A handler that interrupts a send
  // before this is set sends again: a repeated hang-up is harmless, a
  // missing one is not.
  volatile sig_atomic_t sent;
};

// Builds the frame for g_config's console. Called once the configuration is
// final and before any handler that sends it is installed.
void hangup_prepare(HangupState *h);

// Sends the frame through send_frame to station (client/frame.h), traced at
// debug level 1 or more. Returns 0, or -1 with errno; the caller tells the
// failure.
int hangup_send(HangupState *h, const uint8_t *station);

// Sends the frame to one station alone (another server that answered for
// our console, client/latch.h), traced at debug level 1 or more. Does not
// count as the session's hang-up. Returns 0, or -1 with errno.
int hangup_send_to(HangupState *h, const uint8_t mac[6]);

// For the handlers of the signals that end the process: sends the frame to
// station (as send_frame would) with one sendto unless it already went out,
// keeps errno and prints nothing. Does nothing before hangup_prepare.
// Async-signal-safe.
void hangup_send_from_handler(HangupState *h, const uint8_t *station);
