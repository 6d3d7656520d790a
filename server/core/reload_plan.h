// What a reload does: the configuration running and the one just read,
// compared console by console. A console whose settings are the same in
// both is kept with everything it has (owner, program or open device,
// kept output, input queue); one only in the old is ended, one only in the
// new is started, and one whose settings changed is ended and started
// anew. Pure: the caller carries it out (server/run/reload.cpp).
#pragma once

#include "server/core/config.h"

#include <string>
#include <vector>

enum ReloadFate {
  RELOAD_KEEP,     // the same in both
  RELOAD_GONE,     // no longer offered
  RELOAD_CHANGED,  // offered with other settings: ended, started anew
};

struct ReloadPlan {
  std::vector<ReloadFate> old_fate;  // per console of the old configuration, in its order
  std::vector<int> new_from;  // per console of the new: the old one it keeps, or -1 to start
  bool interface_changed;     // the new names another interface (which a reload cannot take)
  std::vector<int> added, ended, changed;  // console numbers, in number order
  size_t unchanged;
};

// Whether two consoles' settings are the same: number, name, kind,
// keep, the command or the device with every line setting.
bool reload_console_same(const ServerConsoleOption *a, const ServerConsoleOption *b);

void reload_plan(const ServerConfig *old_cfg, const ServerConfig *new_cfg, ReloadPlan *plan);

// "reloaded /etc/brantel/lab.conf: 1 console added (4), 1 ended (3),
// 5 unchanged", with "N changed (...)" when some changed.
std::string reload_summary(const std::string &path, const ReloadPlan *plan);
