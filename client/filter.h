// The packet socket's filter: the kernel hands the client only the frames
// it will use, so console output for other consoles (a neighbour's stream
// on the same host) never wakes it. A classic BPF program (SO_ATTACH_FILTER)
// built by a pure function, so tests run it without a socket.
//
// Without traces it passes console output (types 1 and 5) for the client's
// console, only from the chosen station when there is one, and scan replies
// in scan mode; frames that reach the host only because the interface is
// promiscuous (PACKET_OTHERHOST) are dropped. With traces it passes every
// frame of the socket's EtherType, so that each one is traced as received.
#pragma once

#include "client/config.h"

#include <linux/filter.h>

#include <cstdint>
#include <vector>

struct FilterRule {
  int console;             // the console number whose output passes
  bool scan;               // scan replies pass too
  bool debug;              // everything passes
  const uint8_t *station;  // six bytes: console output only from it; null for any
};

// The program for the rule. On a datagram packet socket offset 0 is the first
// byte of the frame body; the Ethernet header is reached below it through
// SKF_LL_OFF (the source address at SKF_LL_OFF + 6).
std::vector<sock_filter> filter_build(const FilterRule &rule);

// The rule the configuration asks for with `station` as the one station
// to hear (null: any; a group address is not a station and counts as any).
FilterRule filter_rule(const ClientConfig *cfg, const uint8_t *station);

// Builds the program for cfg with `station` and attaches it to fd,
// replacing the one there. 0, or -1 with errno set. The start-up uses the
// destination given on the command line. A station latched onto later does
// not narrow it: every other station that answers for our console must
// still be heard, to be hung up (client/latch.h).
int filter_attach(int fd, const ClientConfig *cfg, const uint8_t *station);
