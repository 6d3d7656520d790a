// The frames the server builds itself: console output and scan replies.
#pragma once

#include "pbuf/pbuf.h"

#include <cstddef>
#include <cstdint>

// Builds in buf (at least FRAME_MAX bytes) one FRAME_CONSOLE_OUTPUT frame
// for console from the first bytes of `bytes`, at most FRAME_MAX_PAYLOAD of
// them. Returns how many bytes it took; call again with the rest.
size_t server_build_output(PacketBuffer *buf, int console, const uint8_t *bytes,
                           size_t n);

// Builds in buf (at least 4 bytes) the scan reply for console: a header
// whose length is 4.
void server_build_scan_reply(PacketBuffer *buf, int console);
