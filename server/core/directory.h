// The directory console (-d N): a console that is never owned and that
// answers every station the allow-list serves, any number at once, each
// with its own copy of a listing of the server's consoles. Scan replies
// carry only numbers; this is where the names are. Nothing of it is ever
// logged or kept. Pure: the caller sends the text and keeps the time.
#pragma once

#include "server/core/ratelimit.h"
#include "server/core/state.h"
#include "server/core/status_report.h"

#include <string>
#include <vector>

// A station's first frame for the directory (a window size or a key) is
// answered, and so is each later read that holds a carriage return; a
// station not heard for DIRECTORY_FORGET_MS, or that hung up, is new
// again. At most DIRECTORY_STATIONS_MAX stations are remembered (the one
// heard from least recently makes room).
constexpr long long DIRECTORY_FORGET_MS = 600000;
constexpr size_t DIRECTORY_STATIONS_MAX = 256;
// Listings: per station a few at once, then one a second; in all, in
// frames, enough for a listing of every console a few times a second, so
// that forged stations cannot turn it into a flood.
constexpr RateRule DIRECTORY_STATION_RULE = {3, 1};
constexpr RateRule DIRECTORY_GLOBAL_RULE = {96, 48};

struct DirectoryStation {
  uint8_t mac[6];
  long long heard_ms;
};

struct ServerDirectory {
  std::vector<DirectoryStation> seen;
  ScanLimiter limit;
};

void directory_init(ServerDirectory *d);

// Whether a frame of `type` (with payload bytes for input) from `station`
// asks for a listing; a hang-up forgets the station.
bool directory_wants_listing(ServerDirectory *d, const uint8_t station[6], uint8_t type,
                             const uint8_t *bytes, size_t n, long long now_ms);

// Whether the limits let a listing of `frames` frames go to `station` now;
// if so it is counted.
bool directory_allow(ServerDirectory *d, const uint8_t station[6], long long frames,
                     long long now_ms);

// Where the listing's last line sends the reader.
struct DirectoryLink {
  const char *ifname;
  const uint8_t *mac;  // the server's own address, nullptr while unknown
};

// The listing, lines ending in CR LF: the server (interface, address,
// number of consoles), one line per console in number order (number,
// name, kind: program, or serial with its device and line settings; and
// its state: free, in use by MAC since HH:MM:SS (idle N s), device
// absent), then how to connect. A program's command line is never shown
// (it may hold a password). now_ms is the monotonic time, wall_ms the
// same moment in milliseconds since the epoch.
std::string directory_listing(const ServerState *state, const DirectoryLink *link,
                              long long now_ms, long long wall_ms);
// The same of `consoles`, by number (report_consoles).
std::string directory_listing(const ConsoleList &consoles, const DirectoryLink *link,
                              long long now_ms, long long wall_ms);
