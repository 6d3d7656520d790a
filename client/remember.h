// The station that answered before. A connection without a DESTMAC naming
// one station takes the first station that answers (client/latch.h), and a
// station that answers faster than the server, with a forged address or
// its own, would take the session without a word. So the first station
// that answers for a console on an interface is remembered, in one small
// file per interface and console, and the user is told: the first time one
// line names the station; when a later connection latches onto another
// one, one line warns, naming both, before any key goes to it. The first
// station stays remembered (trust on first use): a changed one is warned
// about every time, until the file is removed.
//
// The file lives in $XDG_STATE_HOME/brantel/, or ~/.local/state/brantel/
// when that is not set: mode 0600 in directories of mode 0700, which are
// made only when the home can be written. The directories made below the
// home and the file are never followed through a symbolic link (each is
// opened with O_NOFOLLOW, relative to the one above it), and the file is
// written whole or not at all (a temporary file renamed into place).
#pragma once

#include "client/config.h"

#include <cstdint>
#include <string>
#include <vector>

// Where the files live: base, an existing directory taken as the user
// gives it, and the directories below it, made when missing.
struct RememberPlace {
  std::string base;
  std::vector<std::string> below;
};

// $XDG_STATE_HOME/brantel when xdg_state_home is an absolute path, else
// $HOME/.local/state/brantel when home is one. Returns false when neither
// is. Pure.
bool remember_place(const char *xdg_state_home, const char *home, RememberPlace *place);

// The file's name for a console on an interface: "eth1-console-0". A byte
// of the interface's name that could mislead a path (anything but letters,
// digits, '_', '-' and a '.' not in front) is written as %XX. Pure.
std::string remember_file_name(const char *ifname, int console);

// The file's text for a station, and the station back from it: one address
// naming one station, with its line break or without. Pure.
std::string remember_text(const uint8_t station[6]);
bool remember_parse(const std::string &text, uint8_t station[6]);

// What is said when `station` answered: nothing when it is the remembered
// one (`before`); the first time "brantel: console 0 on eth1: connected
// to A (remembered; give DESTMAC to choose)", or with "(not remembered:
// TROUBLE; ...)" when the file cannot be kept; for another station the
// WARNING line naming both. With its line break. Pure.
std::string remember_line(const ClientConfig *cfg, const uint8_t *before,
                          const uint8_t station[6], const std::string &trouble);

// One connection's remembered station (one in the run record).
struct RememberState {
  bool on;         // no DESTMAC names one station: remember and tell
  int dir_fd = -1;  // the directory, once opened
  std::string dir_path;
  std::string name;  // the file's name in it
  bool have;         // a station was remembered
  uint8_t before[6];
  std::string trouble;  // why nothing can be remembered; empty when it can
  bool told;            // the station that answered was dealt with
};

// Start-up: reads the station remembered for cfg's console and interface,
// when this connection remembers (connect mode, no DESTMAC naming one
// station). Makes no directory.
void remember_load(RememberState *r, const ClientConfig *cfg);

// The session latched onto `station`: says the line (on stderr) and, the
// first time, writes the file (making the directories). Once a session.
void remember_answered(RememberState *r, const ClientConfig *cfg, const uint8_t station[6]);
