#include "server/core/frames.h"

#include "wire/frame.h"

#include <algorithm>
#include <cstring>

size_t server_build_output(PacketBuffer *buf, int console, const uint8_t *bytes,
                           size_t n) {
  size_t take = std::min(n, static_cast<size_t>(FRAME_MAX_PAYLOAD));
  pbuf_reset(buf);
  pbuf_reserve(buf, FRAME_HEADER_SIZE);
  memcpy(pbuf_put(buf, static_cast<uint32_t>(take)), bytes, take);
  frame_build_console_output(buf, console, FRAME_CONSOLE_OUTPUT);
  return take;
}

void server_build_scan_reply(PacketBuffer *buf, int console) {
  pbuf_reset(buf);
  uint8_t *at = pbuf_put(buf, FRAME_HEADER_SIZE);
  frame_write_header(at, FRAME_SCAN_REPLY, static_cast<uint8_t>(console),
                     FRAME_HEADER_SIZE);
}
