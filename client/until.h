// --until STRING: a script's connection ends as soon as STRING has appeared
// in the console output shown, wherever the frames cut it, rather than
// waiting out the whole -w time. The text is given with C escapes (\r, \n,
// \t, \\, \xHH, ...), so that a prompt's CR or a control byte can be
// named. Pure: the loop feeds the matcher what it shows and ends the
// connection when it reports the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Reads STRING with its escapes into *out: \a \b \e \f \n \r \t \v \\ \"
// \', \xH or \xHH (hexadecimal), \N to \NNN (octal, at most 0377). Returns
// 0, or -1 with the reason in *why for an empty text, a lone backslash at
// the end, an unknown escape, \x without a digit or an octal value over
// 0377.
int until_parse(const char *text, std::string *out, std::string *why);

// The text as messages show it: printable bytes as they are, the others
// and the backslash as escapes (\r, \n, \t, \\, \xHH).
std::string until_shown(const std::string &text);

// A search for one text in a stream read in pieces (Knuth-Morris-Pratt:
// each byte looked at once, whatever the pieces).
struct UntilMatch {
  std::string needle;
  std::vector<size_t> fail;  // fail[i]: the longest proper border of needle[0..i]
  size_t matched;            // bytes of needle the stream ends with so far
  bool found;
};

void until_init(UntilMatch *m, const std::string &needle);

// Reads n more bytes; true once the needle has appeared (in these bytes or
// before).
bool until_feed(UntilMatch *m, const uint8_t *bytes, size_t n);

// The line at the deadline when the text never came, with its line break.
std::string until_missed_line(const std::string &needle, int64_t wait_ms);
