// One brantel per console per host. Two clients on one interface share its
// MAC address, so a server cannot tell them apart: they would share one
// session, both typing, and the close of one would end the other's. So a
// connection claims its console before it sends anything, and a second
// client that would reach the same console of the same station from the
// same interface of this network namespace refuses to start, naming the
// first one's process.
//
// A claim is a listening UNIX socket in the abstract namespace (which
// belongs to the network namespace) named brantel/IF/CONSOLE/TO: IF the
// interface's name, TO the server's address, or "any" without a DESTMAC
// naming one station. The kernel removes it with its process however that
// ends, SIGKILL included, and every process sees it in /proc/net/unix; a
// client that connects to it learns the holder's process id from the
// socket's credentials. The interface's name, not its index: the claim
// holds while the interface is gone and comes back with a new index
// (client/outage.h), just as the session does.
//
// A client to "any" station conflicts with every client of that console on
// that interface, and every client with one to "any"; two clients to two
// different stations run side by side. Each client binds its own name
// before it looks for others, so of two that start at once the later one
// always sees the earlier: both may refuse, both never run. A client of one
// station looks by connecting to the console's claim for any station (its
// own station's claim its bind already found); only a client for any
// station reads the list of all claims in /proc/net/unix.
#pragma once

#include "client/config.h"

#include <cstdint>
#include <string>
#include <vector>

// The claim's name (without the abstract namespace's leading NUL). dest:
// the one station, or nullptr for any.
std::string claim_name(const char *ifname, int console, const uint8_t *dest);

// Whether two claims' names are of one console and one station.
bool claim_conflicts(const std::string &a, const std::string &b);

// The claims in the text of /proc/net/unix that conflict with `ours`, ours
// itself left out, in the order listed.
std::vector<std::string> claim_find_conflicts(const std::string &proc_net_unix,
                                              const std::string &ours);

// Who holds a claim, as its socket's credentials and /proc tell.
struct ClaimHolder {
  bool known = false;    // someone listens on it and gave credentials
  long pid = 0;
  unsigned uid = 0;
  std::string exe;       // its executable, when it can be read
  bool brantel = false;  // it runs brantel (or cannot be told otherwise)
};

// Whether a claim stops this client. Only a real brantel's does: a name
// nobody listens on, or one held by a process that is not brantel, or as
// root by another user's process, is squatted, and ignored. Pure.
bool claim_holder_counts(bool we_are_root, const ClaimHolder &h);

// The one warning line for a squatted claim (and `more` further ones), with
// its line break: "brantel: WARNING: console 0 on eth1: the claim NAME is
// held by process 8669 (uid 65534, /usr/bin/python3), which is not
// brantel; ignored". Pure.
std::string claim_squat_warning(const ClientConfig *cfg, const std::string &theirs,
                                const ClaimHolder &h, int more);

// The line that refuses to start because of the claim `theirs`, held by
// process pid (0 when unknown), with its line break.
std::string claim_refusal(const ClientConfig *cfg, const std::string &theirs, long pid);

// Start-up, connection mode: claims g_config's console, or ends the
// process with the refusal and status 1. Returns the claim's descriptor,
// to be held (never closed) until the process ends, when the kernel
// removes the claim; -1 when the claim cannot be made for another reason
// (no UNIX sockets), and the connection goes on without one.
int claim_console_or_exit(void);
