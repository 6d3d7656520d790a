// A failure that can happen again and again (a program that cannot start,
// a call on a console's terminal that keeps failing) is told once: the first
// time in full, then nothing while the same failure repeats, then how many
// times it happened when another failure takes its place or the thing
// works again. Pure: the caller writes the lines.
#pragma once

#include <string>

struct Repeated {
  std::string text;     // the failure being repeated; "" while none
  unsigned long count;  // times it happened, the first included
};

// One occurrence of `text`. Returns true when it is to be told now: the
// first failure, or one other than the last. *ended then holds the run it
// ends (its text and count; count 0 when there was none).
bool repeated_note(Repeated *r, const std::string &text, Repeated *ended);

// The thing worked: returns the run that ends (count 0 when none) and
// forgets it.
Repeated repeated_end(Repeated *r);

// repeated_note for a failure told once and never counted (a lasting
// condition, or one said once per session): whether it is to be told now.
bool repeated_first(Repeated *r, const std::string &text);
