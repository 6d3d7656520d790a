// Frames no client sends, for a server offering console 0 and not 9: none
// may attach a station, reach a console or be answered. The dispatcher's
// unit test and the server's sandbox test both take them from here.
#pragma once

#include <cstdint>
#include <vector>

struct BadFrame {
  const char *what;
  std::vector<uint8_t> body;
  uint16_t ethertype = 0x6811;
};

inline std::vector<BadFrame> bad_frames() {
  std::vector<uint8_t> full(1500, 'x');
  full[0] = 4;
  full[1] = 9;
  full[2] = 0x05;
  full[3] = 0xdc;
  return {
      {"empty", {}},
      {"one byte", {0x04}},
      {"input, header cut short", {0x04, 0x00, 0x00}},
      {"input, length 3", {0x04, 0x00, 0x00, 0x03, 'a'}},
      {"input, length 0", {0x04, 0x00, 0x00, 0x00, 'a'}},
      {"input, length beyond the bytes", {0x04, 0x00, 0x00, 0x09, 'a'}},
      {"input, length 65535", {0x04, 0x00, 0xff, 0xff, 'a'}},
      {"input, console not offered", {0x04, 0x09, 0x00, 0x05, 'a'}},
      {"input, console 255", {0x04, 0xff, 0x00, 0x05, 'a'}},
      {"1500 bytes, console not offered", full},
      {"input as IPv4", {0x04, 0x00, 0x00, 0x05, 'a'}, 0x0800},
      {"input, experimental EtherType", {0x04, 0x00, 0x00, 0x05, 'a'}, 0x88b5},
      {"scan, experimental EtherType", {0x00, 0x00, 0x00, 0x04}, 0x88b5},
      {"scan, two bytes", {0x00, 0x00}},
      {"scan, bad length", {0x00, 0x00, 0x00, 0x05}},
      {"window size, three bytes", {0x06, 0x00, 24}},
      {"window size, console not offered", {0x06, 0x09, 24, 80}},
      {"hang-up, nobody attached", {0x02, 0x00}},
      {"console output from a station", {0x01, 0x00, 0x00, 0x05, 'a'}},
      {"output 2 from a station", {0x05, 0x00, 0x00, 0x05, 'a'}},
      {"scan reply from a station", {0x03, 0x00}},
      {"unknown type", {0x07, 0x00, 0x00, 0x04}},
      {"type 255", {0xff, 0x00, 0x00, 0x04}},
  };
}
