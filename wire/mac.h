// MAC addresses as text, for messages and traces of both programs, and
// whether an address names one station.
#pragma once

#include <cstdint>

// Formats six bytes as aa:bb:cc:dd:ee:ff into out (at least 18 bytes).
void mac_format(const uint8_t mac[6], char *out);

// The value of one hexadecimal digit, or -1 for any other character.
int mac_hex_digit(char c);

// Whether the address names one station: its group bit (I/G, the low bit
// of the first byte) is clear. A broadcast or multicast address names none.
inline bool mac_names_one_station(const uint8_t mac[6]) { return (mac[0] & 1) == 0; }

// Reads an address written as six groups of one or two hexadecimal digits
// separated by colons, the whole text. Returns 0, or -1 for anything else.
int mac_parse(const char *text, uint8_t mac[6]);
