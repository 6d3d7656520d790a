// The frames of the console protocol as both programs put them on the wire:
// the EtherType, the type codes, the header, the builders and sending one
// frame to a station. Frame bodies start right after the Ethernet header's
// EtherType; multi-byte fields are big-endian.
#pragma once

#include "pbuf/pbuf.h"

#include <cstdint>

struct sockaddr_ll;

constexpr uint16_t CONSOLE_ETHERTYPE = 0x6811;
constexpr uint32_t FRAME_MAX = 1500;                // largest frame body
constexpr uint32_t FRAME_HEADER_SIZE = 4;
constexpr uint32_t FRAME_MAX_PAYLOAD = FRAME_MAX - FRAME_HEADER_SIZE;
constexpr uint32_t FRAME_SMALL_BUFFER = 64;         // hang-up, window size

enum : uint8_t {
  FRAME_SCAN_REQUEST = 0,
  FRAME_CONSOLE_OUTPUT = 1,
  FRAME_HANGUP = 2,
  FRAME_SCAN_REPLY = 3,
  FRAME_CONSOLE_INPUT = 4,
  FRAME_CONSOLE_OUTPUT_2 = 5,
  FRAME_WINDOW_SIZE = 6,
};

// Opens frames of types 0, 1, 4 and 5. `length` counts these 4 bytes too.
struct FrameHeader {
  uint8_t type;
  uint8_t console;
  uint8_t length[2];  // big-endian
};
static_assert(sizeof(FrameHeader) == 4, "FrameHeader is 4 bytes on the wire");

extern const uint8_t FRAME_BROADCAST[6];

void frame_write_header(uint8_t *at, uint8_t type, uint8_t console, uint16_t length);
uint16_t frame_header_length(const uint8_t *at);

// Builders. Each leaves the complete frame body between data and tail.
// Scan request: on an empty buffer with at least 4 bytes of room.
void frame_build_scan_request(PacketBuffer *buf, int console);
// Console input: the payload is the buffer's content, with 4 bytes of
// headroom reserved in front of it.
void frame_build_console_input(PacketBuffer *buf, int console);
// One dimension of a window as its byte of the window-size frame: the value
// itself up to 255, and 255 (the closest the byte can say) above that, so a
// window of 300 columns is not reported as 44.
uint8_t frame_window_dimension(unsigned value);
// Hang-up and window size: appended to an empty buffer.
void frame_build_hangup(PacketBuffer *buf, int console);
void frame_build_window_size(PacketBuffer *buf, int console, unsigned rows,
                             unsigned cols);
// Console output (sent by the server): payload in place, 4 bytes of headroom.
void frame_build_console_output(PacketBuffer *buf, int console, uint8_t type);

// The link-layer address of a frame to `dest` (six bytes) on ifindex with
// the console EtherType, everything else cleared.
void frame_fill_address(struct sockaddr_ll *addr, int ifindex, const uint8_t dest[6]);

// Sends the frame's content on fd, a packet socket, to `dest` (six bytes) on
// ifindex with the console EtherType. Returns 0, or -1 with errno from
// sendto; prints nothing and leaves the buffer alone.
int frame_send_to(int fd, int ifindex, const uint8_t dest[6], const PacketBuffer *frame);
