// A word that the operator gave, as an error line shows it: in single
// quotes, with control bytes and bytes above ASCII as '?', so that the line
// stays one line and nothing in it acts on a terminal.
#pragma once

#include <cstddef>
#include <string>

std::string server_quoted(const char *word, size_t len);

inline std::string server_quoted(const std::string &word) {
  return server_quoted(word.data(), word.size());
}
