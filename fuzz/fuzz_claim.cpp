// The reading of /proc/net/unix for the claims of other clients
// (claim_find_conflicts) on any text: every name found is another claim of
// the same console and station, never our own; and the decision on two
// claims' names is symmetric.
#include "client/claim.h"
#include "fuzz/fuzz_input.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in = fuzz_input(data, size);
  const uint8_t flags = fuzz_u8(&in);
  uint8_t mac[6];
  for (uint8_t &b : mac) b = fuzz_u8(&in);
  const char *ifnames[] = {"eth1", "bt0", "eth", "a"};
  const std::string ours = claim_name(ifnames[flags & 3], (flags >> 2) & 15, (flags & 64) ? mac : nullptr);
  size_t n = 0;
  const uint8_t *rest = fuzz_bytes(&in, in.left, &n);
  const std::string text(reinterpret_cast<const char *>(rest), n);
  for (const std::string &name : claim_find_conflicts(text, ours)) {
    FUZZ_CHECK(name != ours);
    FUZZ_CHECK(claim_conflicts(name, ours) && claim_conflicts(ours, name));
    FUZZ_CHECK(name.find('\n') == std::string::npos);
    FUZZ_CHECK(text.find("@" + name) != std::string::npos);
  }
  // Any line taken as a name: the decision does not depend on the order.
  const size_t cut = text.find('\n');
  const std::string a = text.substr(0, cut), b = cut == std::string::npos ? "" : text.substr(cut + 1);
  FUZZ_CHECK(claim_conflicts(a, b) == claim_conflicts(b, a));
  return 0;
}
