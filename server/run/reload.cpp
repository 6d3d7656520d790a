#include "server/run/reload.h"

#include "plumbing/clock.h"
#include "server/consoles/console.h"
#include "server/consoles/console_log_file.h"
#include "server/consoles/program_console.h"
#include "server/consoles/serial_console.h"
#include "server/core/notice_rules.h"
#include "server/core/reload_plan.h"
#include "server/run/config_load.h"
#include "server/run/service_manager.h"
#include "server/run/workers.h"
#include "server/core/workers.h"
#include "server/runtime/link.h"
#include "server/runtime/share_send.h"
#include "server/runtime/verbose_log.h"
#include "server/runtime/watch.h"
#include "server/sys/server_log.h"
#include "wire/mac.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

static void refuse(ServerRuntime *rt, const std::string &why) {
  server_log_always("%s; reload refused: running as before", why.c_str());
  rt->reload_refused = why;
  server_service_changed(rt);
}

// The owner of a console that is going hears why, unless notices are off.
static void tell_owner(ServerRuntime *rt, const ServerConsole *c, bool changed) {
  if (!c->attached || rt->config.quiet || rt->packet_fd < 0 || !server_tx_make_room(rt, 1))
    return;
  const std::string text = notice_reload_text(c->label, changed);
  server_txq_put_output(&rt->tx, c->station, c->number,
                        reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

// Ends a console for good: its owner told, its session ended as at a
// hang-up (a board's with its logout), its descriptor and log closed.
static void retire(ServerRuntime *rt, ServerConsole *c, bool changed) {
  tell_owner(rt, c, changed);
  server_share_session_ended(rt, c, clock_now_ms());
  if (c->attached) {
    char mac[18];
    mac_format(c->station, mac);
    server_log_session(rt, clock_now_ms(), "%s: detached %s: the console %s", c->label.c_str(),
                       mac, changed ? "changed" : "is no longer offered");
  }
  if (console_is_serial(c))
    serial_console_close(rt, c);
  else
    program_console_retire(rt, c);
  consolelog_close(&c->log);
}

// Every console's log opened anew in `dir` (the log directory of cfg,
// which may be another now, or have other timestamps), or closed when cfg
// has none.
static void open_logs(ServerRuntime *rt, const ServerConfig &cfg, const ConsoleLogDir *dir) {
  for (ServerConsole &c : rt->state.consoles) {
    const int at_line_start = c.log.at_line_start;
    consolelog_close(&c.log);
    consolelog_init(&c.log,
                    cfg.log_dir.empty()
                        ? std::string()
                        : cfg.log_dir + "/console-" + std::to_string(c.number) + ".log",
                    cfg.log_timestamps);
    if (cfg.log_dir.empty()) continue;
    c.log.at_line_start = at_line_start;
    std::string err;
    if (consolelog_open(&c.log, dir, &err) != 0) {
      server_log_always("%s: cannot open log %s: %s; dropping output until the next SIGUSR1",
                        c.label.c_str(), c.log.path.c_str(), err.c_str());
      c.log.failing = 1;
    }
  }
}

// The file read again and checked whole: 0 with the new configuration in
// *next, or -1, refused and said.
static int read_again(ServerRuntime *rt, ServerConfig *next) {
  const std::string &path = rt->cmdline.config_file;
  std::string why;
  if (server_config_load(&rt->cmdline, next, &why) != 0) {
    refuse(rt, why);
    return -1;
  }
  if (next->ifname != rt->config.ifname) {
    server_log_always("%s: the interface cannot change on a reload: still %s", path.c_str(),
                      rt->config.ifname.c_str());
    next->ifname = rt->config.ifname;
  }
  // The workers are counted at the start.
  if (next->workers != rt->config.workers) {
    const size_t running = rt->crew != nullptr ? rt->crew->list.size() : 1;
    server_log_always("%s: the number of workers changes at the next start: still %zu",
                      path.c_str(), running);
    next->workers = rt->config.workers;
  }
  // A log directory that cannot be opened refuses the whole, before
  // anything changed.
  ConsoleLogDir dir{-1, -1};
  if (!next->log_dir.empty() && consolelog_open_dir(next->log_dir, &dir, &why) != 0) {
    refuse(rt, path + ": cannot open log directory " + next->log_dir + ": " + why);
    return -1;
  }
  consolelog_close_dir(&dir);
  return 0;
}

// Brings this worker's consoles and settings to `next` (its share).
static void apply(ServerRuntime *rt, const ServerConfig &next, ReloadPlan *plan) {
  std::string why;
  ConsoleLogDir dir{-1, -1};
  if (!next.log_dir.empty() && consolelog_open_dir(next.log_dir, &dir, &why) != 0)
    server_log_always("cannot open log directory %s: %s", next.log_dir.c_str(), why.c_str());
  // The directory the logs shared so far, closed once none uses it.
  std::set<int> shared;
  for (const ServerConsole &c : rt->state.consoles)
    if (c.log.dir_fd >= 0 && !c.log.own_dir) shared.insert(c.log.dir_fd);
  for (const ServerConsole &c : rt->state.consoles)
    if (c.log.parent_fd >= 0) shared.insert(c.log.parent_fd);

  reload_plan(&rt->config, &next, plan);
  const ReloadPlan &p = *plan;
  std::vector<ServerConsole> &old = rt->state.consoles;
  for (size_t i = 0; i < old.size(); i++)
    if (p.old_fate[i] != RELOAD_KEEP) retire(rt, &old[i], p.old_fate[i] == RELOAD_CHANGED);

  // The consoles in the new order: those kept moved over, the others new.
  std::vector<ServerConsole> now(next.consoles.size());
  std::vector<long> moved_to(old.size(), -1);
  std::vector<size_t> fresh;
  for (size_t j = 0; j < next.consoles.size(); j++) {
    const int from = p.new_from[j];
    if (from >= 0) {
      now[j] = std::move(old[static_cast<size_t>(from)]);
      moved_to[static_cast<size_t>(from)] = static_cast<long>(j);
    } else {
      server_console_init(&now[j], &next.consoles[j], &next);
      fresh.push_back(j);
    }
  }
  std::vector<size_t> parked;
  for (size_t i : rt->parked)
    if (moved_to[i] >= 0) parked.push_back(static_cast<size_t>(moved_to[i]));
  rt->parked.swap(parked);
  std::vector<size_t> sharing;  // the retired ones let their guests go
  for (size_t i : rt->sharing)
    if (moved_to[i] >= 0) sharing.push_back(static_cast<size_t>(moved_to[i]));
  rt->sharing.swap(sharing);
  rt->state.consoles.swap(now);
  server_watch_renumber(rt);
  // What the whole server runs with.
  rt->state.idle_ms = static_cast<long long>(next.idle_s) * 1000;
  rt->state.allowed = next.allowed;
  // A kept console takes the new sharing settings as they are, with the new
  // allow-list: they need no new session.
  for (size_t j = 0; j < next.consoles.size(); j++) {
    if (p.new_from[j] < 0) continue;
    ShareTold told;
    share_settings_changed(&rt->state, static_cast<int>(j),
                           share_settings_over(next.consoles[j].share, next.share_defaults),
                           &told);
    server_share_tell(rt, &told, clock_now_ms());
    server_share_track(rt, &rt->state.consoles[j]);
  }
  rt->state.directory = next.directory;
  {
    std::lock_guard<std::recursive_mutex> held(rt->shared->lock);
    rt->shared->notices.quiet = next.quiet;
  }
  rt->verbose = next.verbose;
  open_logs(rt, next, &dir);
  for (int fd : shared) (void)close(fd);
  const std::string ifname = rt->config.ifname;
  rt->config = next;
  rt->config.ifname = ifname;
  rt->ifname = rt->config.ifname.c_str();
  rt->reload_refused.clear();
  for (size_t j : fresh) console_start(rt, &rt->state.consoles[j]);
}

void server_reload(ServerRuntime *rt) {
  ServerConfig next;
  if (read_again(rt, &next) != 0) return;
  ReloadPlan plan;
  ServerWorkers *crew = rt->crew;
  if (crew == nullptr) {
    rt->scan_numbers.clear();
    for (const ServerConsoleOption &o : next.consoles) rt->scan_numbers.push_back(o.number);
    apply(rt, next, &plan);
  } else {
    // Each worker its share, worker 0 first; the line says what changed
    // in all.
    const int n = static_cast<int>(crew->list.size());
    reload_plan(&crew->all, &next, &plan);
    for (int k = 1; k < n; k++) {
      ServerWorker *w = crew->list[static_cast<size_t>(k)].get();
      workers_share(&next, n, k, &w->next);
      w->filter = workers_filter(&next, n, k);
    }
    ServerConfig mine;
    workers_share(&next, n, 0, &mine);
    ReloadPlan own;
    apply(rt, mine, &own);
    rt->state.elsewhere = workers_elsewhere(&next, n, 0);
    rt->scan_numbers.clear();
    for (const ServerConsoleOption &o : next.consoles) rt->scan_numbers.push_back(o.number);
    rt->rx_filter = workers_filter(&next, n, 0);
    if (server_link_set_filter(rt) != 0)
      server_log_always("%s: SO_ATTACH_FILTER: %s", rt->ifname, strerror(errno));
    workers_call(crew, WORKER_MAIL_RELOAD);
    crew->all = next;
    crew->all.ifname = rt->config.ifname;
  }
  server_log_always("%s", reload_summary(rt->cmdline.config_file, &plan).c_str());
  server_service_changed(rt);
}

void server_reload_take(ServerRuntime *rt) {
  ServerWorker *w = rt->crew->list[static_cast<size_t>(rt->worker)].get();
  ReloadPlan plan;
  apply(rt, w->next, &plan);
  rt->rx_filter = w->filter;
  if (server_link_set_filter(rt) != 0)
    server_log_always("%s: SO_ATTACH_FILTER: %s", rt->ifname, strerror(errno));
}
