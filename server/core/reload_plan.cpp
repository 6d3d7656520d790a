/*
 * Compares two configurations by console number and words the outcome. Old consoles start out as
 * gone; the pass over the new ones lifts those that are found again to kept or changed, and what
 * stays gone is listed as ended. The summary is built from the finished plan, so it needs the
 * sorted lists.
 */
#include "server/core/reload_plan.h"

#include <algorithm>

// Includes logout, dtr, settle, ready and break, which serial_settings_equal leaves out because
// termios does not hold them.
static bool serial_same(const SerialSettings &a, const SerialSettings &b) {
  return a.speed == b.speed && a.data_bits == b.data_bits && a.parity == b.parity &&
         a.stop_bits == b.stop_bits && a.flow == b.flow && a.logout == b.logout &&
         a.dtr == b.dtr && a.settle_ms == b.settle_ms && a.ready == b.ready && a.brk == b.brk;
}

bool reload_console_same(const ServerConsoleOption *a, const ServerConsoleOption *b) {
  if (a->number != b->number || a->name != b->name || a->kind != b->kind || a->keep != b->keep)
    return false;
  if (a->kind == SERVER_CONSOLE_SERIAL)
    return a->device == b->device && serial_same(a->serial, b->serial);
  return a->command == b->command;
}

void reload_plan(const ServerConfig *old_cfg, const ServerConfig *new_cfg, ReloadPlan *plan) {
  *plan = ReloadPlan{};
  plan->old_fate.assign(old_cfg->consoles.size(), RELOAD_GONE);
  plan->interface_changed = old_cfg->ifname != new_cfg->ifname;
  // With old consoles 1, 2, 3 and new ones 1, 2 (another command), 4: old_fate becomes keep,
  // changed, gone and new_from 0, -1, -1.
  for (const ServerConsoleOption &now : new_cfg->consoles) {
    int from = -1;
    for (size_t i = 0; i < old_cfg->consoles.size(); i++) {
      const ServerConsoleOption &was = old_cfg->consoles[i];
      if (was.number != now.number) continue;
      if (reload_console_same(&was, &now)) {
        plan->old_fate[i] = RELOAD_KEEP;
        from = static_cast<int>(i);
        plan->unchanged++;
      } else {
        plan->old_fate[i] = RELOAD_CHANGED;
        plan->changed.push_back(now.number);
      }
    }
    // A changed console also has from at -1, so it must be looked up in `changed` to stay out of
    // `added`.
    if (from < 0 && std::find(plan->changed.begin(), plan->changed.end(), now.number) ==
                        plan->changed.end())
      plan->added.push_back(now.number);
    plan->new_from.push_back(from);
  }
  for (size_t i = 0; i < old_cfg->consoles.size(); i++)
    if (plan->old_fate[i] == RELOAD_GONE) plan->ended.push_back(old_cfg->consoles[i].number);
  // The lists were gathered in the order of the configurations, which need not be by number.
  for (std::vector<int> *v : {&plan->added, &plan->ended, &plan->changed})
    std::sort(v->begin(), v->end());
}

static std::string numbers(const std::vector<int> &v) {
  std::string text;
  for (int n : v) text += (text.empty() ? "" : ", ") + std::to_string(n);
  return text;
}

std::string reload_summary(const std::string &path, const ReloadPlan *plan) {
  std::string text = "reloaded " + path + ":";
  bool first = true;
  // The first part given carries the word "console" and follows the colon without a comma; with
  // nothing to list, the text is "reloaded PATH: 5 unchanged".
  auto part = [&](const std::vector<int> &v, const char *what) {
    if (v.empty()) return;
    text += first ? " " : ", ";
    text += std::to_string(v.size()) + (first ? (v.size() == 1 ? " console " : " consoles ") : " ") +
            what + " (" + numbers(v) + ")";
    first = false;
  };
  part(plan->added, "added");
  part(plan->ended, "ended");
  part(plan->changed, "changed");
  text += (first ? " " : ", ") + std::to_string(plan->unchanged) + " unchanged";
  return text;
}
