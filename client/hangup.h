// The hang-up of this station's session on its console. The frame is built
// once, in storage of its own, so that every way out can send it: the close
// key, a terminal that went away or cannot be read, and the handlers of the
// signals that end the process (no allocation, one sendto, no output).
#pragma once

#include <cstdint>

// Builds the frame for g_config's console. Called once the configuration is
// final and before any handler that sends it is installed.
void hangup_prepare(void);

// Sends the frame through send_frame (traced at debug level 1 or more).
// Returns 0, or -1 with errno; the caller tells the failure.
int hangup_send(void);

// Sends the frame to one station alone (another server that answered for
// our console, client/latch.h), traced at debug level 1 or more. Does not
// count as the session's hang-up. Returns 0, or -1 with errno.
int hangup_send_to(const uint8_t mac[6]);

// For the handlers of the signals that end the process: sends the frame
// with one sendto unless it already went out, keeps errno and prints
// nothing. Does nothing before hangup_prepare. Async-signal-safe.
void hangup_send_from_handler(void);
