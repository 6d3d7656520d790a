// Keys that get no answer. A console nobody offers, a wrong server
// address, a console another station owns, a stopped server: each leaves
// the screen empty. So once keys went out and no console output for our
// console came back within SILENCE_MS of the first of them, one line says
// what may be wrong and what to try. It is said again only after output
// came and then stopped (a server that went away): then a line end sent
// (Enter) and nothing back for SILENCE_MS, as keys alone may rightly get no
// echo (a password being typed).
#pragma once

#include "client/config.h"
#include "plumbing/deadline.h"

#include <cstdint>
#include <string>

constexpr int64_t SILENCE_MS = 2000;

struct SilenceWatch {
  Deadline due = DEADLINE_NONE;  // SILENCE_MS after the first key nothing answered yet
  bool said;      // the line went out since the last output
  bool answered;  // console output came at least once
};

// Keys went out at now_ms; line_end: they hold a carriage return or a line
// feed.
void silence_keys_sent(SilenceWatch *w, int64_t now_ms, bool line_end);

// Console output for our console was shown.
void silence_output(SilenceWatch *w);

// Whether the line is due at now_ms; true once, then not again until
// output came.
bool silence_due(SilenceWatch *w, int64_t now_ms);

// When the line is due, for the loop's wait; none when nothing waits for
// an answer.
Deadline silence_deadline(const SilenceWatch *w);

// The line, with its line break. station: the one station the session
// talks to (client/latch.h), or nullptr when keys go to every station.
std::string silence_line(const ClientConfig *cfg, const uint8_t *station);

// The line at the end of a script's connection whose only console output
// was a server's notices, with its line break.
std::string silence_notices_line(const ClientConfig *cfg);
