// A console's failure that can repeat on every attempt (a start of its
// program, a read of /proc, setting its window size), said once with
// plumbing's say-once record: the first time in full, then nothing while it
// repeats, then how often it happened once another takes its place or the
// thing works again. Lines go to the log as "console N: ..." (or "console N (NAME): ...").
#pragma once

#include "plumbing/repeated.h"

#include <string>

// The failure `text` happened on the console so named (ServerConsole::label); `retry` follows it in
// the line (" (trying every second)", or "").
void console_fault_say(const std::string &label, Repeated *r, const std::string &text, const char *retry);

// The thing worked: how often the failure happened, when more than the
// once told, or that it works again.
void console_fault_over(const std::string &label, Repeated *r);
