#include "client/filter.h"

#include "wire/frame.h"
#include "wire/mac.h"

#include <linux/if_packet.h>
#include <sys/socket.h>

#include <cstring>

// Jumps are relative and forward only, so the program is written with
// symbolic targets (the accept and drop returns at its end) and resolved
// once its length is known.
namespace {

enum Target : uint8_t { NEXT, ACCEPT, DROP };

struct Step {
  sock_filter insn;
  Target jt, jf;  // for conditional jumps
};

Step op(uint16_t code, uint32_t k) { return {BPF_STMT(code, k), NEXT, NEXT}; }
Step jump_eq(uint32_t k, Target jt, Target jf) {
  return {BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, k, 0, 0), jt, jf};
}

uint32_t be32(const uint8_t *b) {
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
         static_cast<uint32_t>(b[2]) << 8 | b[3];
}

}  // namespace

// A whole frame when accepted: the return value is how many bytes to keep.
constexpr uint32_t KEEP_ALL = 0xffffffffu;

std::vector<sock_filter> filter_build(const FilterRule &rule) {
  std::vector<Step> steps;
  if (rule.debug) return {BPF_STMT(BPF_RET | BPF_K, KEEP_ALL)};
  // Another station's frame, seen only because the interface is promiscuous.
  steps.push_back(op(BPF_LD | BPF_W | BPF_ABS, static_cast<uint32_t>(SKF_AD_OFF + SKF_AD_PKTTYPE)));
  steps.push_back(jump_eq(PACKET_OTHERHOST, DROP, NEXT));
  // A frame too short for the byte loaded ends the program: dropped.
  steps.push_back(op(BPF_LD | BPF_B | BPF_ABS, 0));  // type
  if (rule.scan) steps.push_back(jump_eq(FRAME_SCAN_REPLY, ACCEPT, NEXT));
  // Two steps on: past the other output type's test.
  steps.push_back({BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, FRAME_CONSOLE_OUTPUT, 1, 0), NEXT, NEXT});
  steps.push_back(jump_eq(FRAME_CONSOLE_OUTPUT_2, NEXT, DROP));
  steps.push_back(op(BPF_LD | BPF_B | BPF_ABS, 1));  // console
  const uint32_t console = static_cast<uint8_t>(rule.console);
  if (rule.station == nullptr) {
    steps.push_back(jump_eq(console, ACCEPT, DROP));
  } else {
    steps.push_back(jump_eq(console, NEXT, DROP));
    // The Ethernet source address: bytes 6..11 of the link-layer header.
    steps.push_back(op(BPF_LD | BPF_W | BPF_ABS, static_cast<uint32_t>(SKF_LL_OFF + 6)));
    steps.push_back(jump_eq(be32(rule.station), NEXT, DROP));
    steps.push_back(op(BPF_LD | BPF_H | BPF_ABS, static_cast<uint32_t>(SKF_LL_OFF + 10)));
    steps.push_back(
        jump_eq(static_cast<uint32_t>(rule.station[4]) << 8 | rule.station[5], ACCEPT, DROP));
  }
  const size_t accept_at = steps.size(), drop_at = accept_at + 1;
  std::vector<sock_filter> prog;
  prog.reserve(steps.size() + 2);
  for (size_t i = 0; i < steps.size(); i++) {
    sock_filter insn = steps[i].insn;
    if (BPF_CLASS(insn.code) == BPF_JMP && steps[i].jt != NEXT)
      insn.jt = static_cast<uint8_t>((steps[i].jt == ACCEPT ? accept_at : drop_at) - i - 1);
    if (BPF_CLASS(insn.code) == BPF_JMP && steps[i].jf != NEXT)
      insn.jf = static_cast<uint8_t>((steps[i].jf == ACCEPT ? accept_at : drop_at) - i - 1);
    prog.push_back(insn);
  }
  prog.push_back(BPF_STMT(BPF_RET | BPF_K, KEEP_ALL));
  prog.push_back(BPF_STMT(BPF_RET | BPF_K, 0));
  return prog;
}

FilterRule filter_rule(const ClientConfig *cfg, const uint8_t *station) {
  FilterRule rule;
  rule.console = cfg->console_number;
  rule.scan = cfg->scan_mode != 0;
  rule.debug = cfg->debug_level >= 1;
  // A group address names no single station (as the loop's own test says).
  rule.station = station != nullptr && mac_names_one_station(station) ? station : nullptr;
  return rule;
}

int filter_attach(int fd, const ClientConfig *cfg, const uint8_t *station) {
  std::vector<sock_filter> prog = filter_build(filter_rule(cfg, station));
  sock_fprog fprog;
  fprog.len = static_cast<unsigned short>(prog.size());
  fprog.filter = prog.data();
  return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &fprog, sizeof fprog);
}
