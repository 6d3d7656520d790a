/*
 * Remembers a single run, so texts alternating A, B, A are each told again.
 */
#include "plumbing/repeated.h"

bool repeated_note(Repeated *r, const std::string &text, Repeated *ended) {
  *ended = Repeated{"", 0};
  // Count 0, not an empty text, marks that no run is open.
  if (r->count > 0 && r->text == text) {
    r->count++;
    return false;
  }
  *ended = *r;
  r->text = text;
  r->count = 1;
  return true;
}

bool repeated_first(Repeated *r, const std::string &text) {
  Repeated ended;
  return repeated_note(r, text, &ended);
}

Repeated repeated_end(Repeated *r) {
  Repeated ended = *r;
  *r = Repeated{"", 0};
  return ended;
}
