// A received frame as the server's loop hands it to the dispatcher, for
// tests that call the dispatcher directly. The body must outlive the record.
#pragma once

#include "server/core/state.h"
#include "wire/frame.h"

#include <linux/if_packet.h>

#include <cstring>
#include <vector>

inline ServerReceived received_frame(const std::vector<uint8_t> &body, const uint8_t from[6],
                                     long long now_ms, uint16_t protocol = CONSOLE_ETHERTYPE,
                                     uint8_t pkttype = PACKET_HOST) {
  ServerReceived rx;
  rx.protocol = protocol;
  rx.pkttype = pkttype;
  memcpy(rx.sender, from, 6);
  rx.body = body.data();
  rx.count = body.size();
  rx.now_ms = now_ms;
  return rx;
}
