// The private network namespace and the links inside it.
//
// netns_enter moves the calling process into a fresh network namespace (as
// root a plain one, as any other user a user namespace mapped to root plus a
// network namespace) that holds only `lo`. Every link operation here refuses
// to run until that has succeeded, so nothing ever touches an interface
// outside the namespace.
#pragma once

#include "testkit/result.h"

#include <cstdint>
#include <string>
#include <vector>

// The default veth pair: one end for the program under test, one for the
// caller's own station (see rawpeer.h).
constexpr const char *VETH_CLIENT_IF = "bt0";
constexpr const char *VETH_PEER_IF = "bp0";
inline constexpr uint8_t VETH_CLIENT_MAC[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
inline constexpr uint8_t VETH_PEER_MAC[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0a};

// Enters the namespace, brings `lo` up and turns IPv6 off for the links
// made later (no neighbour discovery chatter). Call it while the process has
// one thread.
KitResult netns_enter(void);

// Whether netns_enter succeeded in this process.
bool netns_ready(void);
// Why the namespace could not be had (empty once it was).
const std::string &netns_failure(void);

struct VethOptions {
  std::string client_if = VETH_CLIENT_IF;
  std::string peer_if = VETH_PEER_IF;
  const uint8_t *client_mac = VETH_CLIENT_MAC;  // six bytes
  const uint8_t *peer_mac = VETH_PEER_MAC;
  bool client_up = true;
  bool peer_up = true;
  int mtu = 0;  // 0: the default (1500)
};

// Creates the veth pair with the given MAC addresses, first deleting
// interfaces of the same names left from before. When both ends are up it
// returns once both are running.
KitResult netns_make_veth(const VethOptions &opt = VethOptions());

// Deletes an interface (a veth end takes its peer with it).
KitResult netns_link_delete(const std::string &name);

// Sets an interface up or down.
KitResult netns_link_set_up(const std::string &name, bool up);

// The interface's flags (IFF_UP, ...), or -1 with errno set (ENODEV when it
// does not exist, EPERM outside the namespace).
int netns_link_flags(const std::string &name);

// Waits up to timeout_ms until the interface is up with carrier (IFF_RUNNING).
// A veth end gets its carrier, and the kernel attaches its transmit queue,
// only some time after both ends are up; until then frames sent on it are
// dropped without an error. So after bringing an end up (or after the
// program under test did), wait for the end a frame is to leave from.
KitResult netns_link_wait_running(const std::string &name, int timeout_ms);

// Runs iproute2's `ip` with these arguments inside the namespace; fails with
// its output when it exits with a non-zero status.
KitResult netns_ip(const std::vector<std::string> &args);
