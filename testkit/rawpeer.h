// A station of the caller's own on the link: a raw packet socket on one
// interface that sends hand-made Ethernet frames, from any source address,
// and sees every frame that arrives with its Ethernet header whole.
//
//   RawPeer peer;
//   KitResult r = rawpeer_open(&peer, VETH_PEER_IF);
//   if (r.ok) r = rawpeer_send(&peer, eth_frame(VETH_CLIENT_MAC, VETH_PEER_MAC, 0x6811,
//                                              console_body(1, 0, "hi")));
//   EthFrame f;
//   if (r.ok) r = rawpeer_recv(&peer, &f, 2000, 0x6811);
#pragma once

#include "testkit/result.h"

#include <cstdint>
#include <string>
#include <vector>

struct EthFrame {
  uint8_t dst[6] = {};
  uint8_t src[6] = {};
  uint16_t ethertype = 0;     // host order
  std::vector<uint8_t> body;  // everything after the EtherType, padding included
};

struct RawPeer {
  int fd = -1;
  int ifindex = 0;
  std::string ifname;

  RawPeer() = default;
  RawPeer(const RawPeer &) = delete;
  RawPeer &operator=(const RawPeer &) = delete;
  ~RawPeer();  // closes the socket
};

// Opens an AF_PACKET/SOCK_RAW socket on ifname only (it receives nothing
// before it is bound to that interface). With ethertype negative it sees
// every frame of any EtherType, its own outgoing ones too (rawpeer_recv
// skips those); bound to one EtherType it sees only the frames of that
// type that arrive, so a long burst it sends does not queue on its own
// receive buffer.
KitResult rawpeer_open(RawPeer *p, const std::string &ifname, int ethertype = -1);
void rawpeer_close(RawPeer *p);

// Sends one frame as given: destination, source, EtherType, body. The body
// is not padded to the Ethernet minimum.
KitResult rawpeer_send(const RawPeer *p, const EthFrame &f);

// Waits up to timeout_ms for the next frame that arrives on the interface
// (frames this socket's interface sends are skipped), of the given EtherType
// unless ethertype is negative; frames of other types are consumed and
// dropped. Fails when none came in time.
KitResult rawpeer_recv(const RawPeer *p, EthFrame *out, int timeout_ms, int ethertype = -1);

// Drops every frame waiting on the socket; returns how many.
int rawpeer_drain(const RawPeer *p);

// Frame and body builders.
EthFrame eth_frame(const uint8_t dst[6], const uint8_t src[6], uint16_t ethertype,
                   const std::vector<uint8_t> &body);
// The frame's bytes as they go on the wire: header, then body.
std::vector<uint8_t> eth_wire(const EthFrame &f);
// A body with the 4-byte console header (type, console, big-endian length
// counting the header) followed by payload.
std::vector<uint8_t> console_body(uint8_t type, uint8_t console, const std::string &payload);
