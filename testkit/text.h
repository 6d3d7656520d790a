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

// `bytes` of text to stream through a console: lines of 99 lower-case
// letters and a line feed, the letters pseudo-random from a fixed seed, so
// the same text every run, hardly two stretches alike, and nothing a
// terminal or a shell reads as a control.
std::string text_letters(size_t bytes);

// Chunk n of a stream a test checks piece by piece: "{n|", filler derived
// from n that holds no '{', '|', '}' or line end, then "}": `size` bytes in
// all, or the head and the brace alone when size is smaller.
std::string text_chunk(int n, size_t size);
// The numbers of the chunks `s` holds, in order, each compared whole with
// text_chunk(n, size_of(n)); false, with *why, at the first byte that is
// not part of a whole, intact chunk.
bool text_chunks(const std::string &s, size_t (*size_of)(int), std::vector<int> *seen,
                 std::string *why);
