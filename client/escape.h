// The command key (-e KEY): KEY followed by a letter is a command to
// brantel rather than a key for the console, as serial terminals have it.
// KEY then ? lists the commands, . hangs up and closes, ] sends CTRL-]
// (so that a brantel running on the console can be closed), KEY sends KEY
// itself, s says the session's status, l starts or stops the session log;
// anything else lists the commands and sends nothing. KEY and its letter
// may come in two reads. Without -e nothing here runs.
#pragma once

#include "client/config.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Reads the value of -e: "^T" (caret and a letter or one of @[\]^_?),
// "0x14" (hexadecimal), or the control byte itself. Returns the byte, or -1
// for anything else and for bytes that cannot be a command key: printable
// ones, NUL, CR, LF and CTRL-] (which closes on its own).
int escape_parse_key(const char *text);

// The key as the user reads it: "CTRL-T", "CTRL-?" for 0x7f.
std::string escape_key_name(int key);

enum EscapeCommand {
  ESCAPE_SEND,    // only bytes to send
  ESCAPE_HELP,    // KEY ?, or KEY and a letter that is no command
  ESCAPE_CLOSE,   // KEY .
  ESCAPE_STATUS,  // KEY s
  ESCAPE_LOG,     // KEY l
};

// One step of a read: first the bytes to send (possibly none), then the
// command (ESCAPE_SEND for none).
struct EscapeStep {
  std::string send;
  EscapeCommand command = ESCAPE_SEND;
};

struct EscapeState {
  int key;       // the command key, 0 for none
  bool pending;  // the last read ended with KEY: its letter comes next
};

// Splits one read of standard input into steps, in order, appended to
// *steps. Bytes not part of a command go into the steps' send in the order
// typed. Pure.
void escape_filter(EscapeState *s, const uint8_t *data, size_t n, std::vector<EscapeStep> *steps);

// The line that lists the commands, with its line break.
std::string escape_help_line(int key);

// The line that names the key, written after the close banner.
std::string escape_banner_line(int key);

// What the status line counts, kept by the loop.
struct SessionTally {
  int64_t started_ms;       // the loop's start, on the monotonic clock
  uint64_t sent_bytes;      // keys that went out
  uint64_t received_bytes;  // console output shown
};

// The status line, with its line break: interface, console, the station
// and how it was chosen (station null: none yet, frames go to every
// station), time connected, bytes sent and received, frames lost. Pure.
std::string escape_status_line(const ClientConfig *cfg, const uint8_t *station,
                               const SessionTally *tally, int64_t now_ms, uint64_t lost_frames);
