// Text helpers for what children print and what crosses the link.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Lines split at '\n' with a trailing '\r' removed (a terminal turns "\n"
// into "\r\n"); a last line without '\n' is included.
std::vector<std::string> text_lines(const std::string &text);
// Non-overlapping occurrences of needle; 0 for an empty needle.
int text_count(const std::string &text, const std::string &needle);

// "aa:bb:cc:dd:ee:ff"
std::string mac_text(const uint8_t mac[6]);
// Bytes as space-separated hexadecimal pairs, for messages.
std::string hex_text(const std::vector<uint8_t> &bytes);

// A whole file's bytes as they are; empty when it cannot be read.
std::string file_text(const std::string &path);
