// What sharing a console does to the state and whom it tells what: a
// station that chose to watch, join or take over (server_dispatch's
// SERVER_ACT_SHARE), a watcher or joiner that leaves or goes silent, and
// an owner whose session ends. Each change is told, as console output, to
// the station it concerns and to everyone else at the console: the owner
// and every watcher and joiner. Pure: the caller sends the lines
// (share_tell_text), logs and keeps the time.
#pragma once

#include "server/core/state.h"

#include <string>
#include <vector>

enum ShareTellKind {
  SHARE_TELL_WATCHING,     // to a new watcher: what it watches, that its keys go nowhere
  SHARE_TELL_JOINED,       // to a new joiner
  SHARE_TELL_TOOK,         // to the station that took the console over
  SHARE_TELL_TAKEN,        // to the owner it was taken from
  SHARE_TELL_IS_WATCHING,  // to the others: `about` is watching
  SHARE_TELL_HAS_JOINED,   // `about` joined
  SHARE_TELL_STOPPED,      // `about` stopped watching
  SHARE_TELL_LEFT,         // `about`, a joiner, left
  SHARE_TELL_TOOK_OVER,    // `about` took over
  SHARE_TELL_ENDED,        // to every watcher and joiner: the owner's session ended
  SHARE_TELL_SILENT,       // to a watcher or joiner let go for silence
  SHARE_TELL_FULL,         // to a station that may not join the crowd
  SHARE_TELL_TOO_OFTEN,    // to a station that chose too often
  SHARE_TELL_SKIPPED,      // to a guest: `count` bytes of output were dropped for it
  SHARE_TELL_NO_RIGHT,     // to a guest whose right the settings no longer give
};

struct ShareTell {
  ShareTellKind kind;
  int console;  // index into ServerState::consoles
  uint8_t to[6];
  uint8_t about[6];
  unsigned long long count;
};

// What a change did, for the log and the service manager.
enum ShareEvent {
  SHARE_EVENT_NONE,
  SHARE_EVENT_WATCH,     // station watches now
  SHARE_EVENT_JOIN,      // station joined
  SHARE_EVENT_TAKE,      // station took over from `previous`
  SHARE_EVENT_LEAVE,     // station, a joiner, left
  SHARE_EVENT_STOP,      // station, a watcher, stopped watching
  SHARE_EVENT_SILENT,    // station let go for silence
  SHARE_EVENT_FULL,      // station refused: the console is full
  SHARE_EVENT_TOO_OFTEN, // station refused: it chose too often
};

struct ShareTold {
  std::vector<ShareTell> tells;  // in the order they are to be sent
  ShareEvent event;
  uint8_t station[6];   // whom the event is about
  uint8_t previous[6];  // TAKE: the owner before
  int changed;          // who is at the console changed
};

// Carries out a SERVER_ACT_SHARE action on the state: the station's line
// kept; a choice to watch or join adds it as a guest (when the console has
// room and the station has not chosen too often), to take over makes it
// the owner (the session goes on: nothing else of the console changes, the
// watchers and joiners stay; the old owner becomes a station like any
// other); a guest's frame keeps it; its hang-up lets it go.
void share_apply(ServerState *state, const ServerAction *action, ShareTold *told);

// The owner's session ended (its hang-up, or an idle owner replaced):
// every watcher and joiner is told and let go.
void share_session_ended(ServerState *state, int console, ShareTold *told);

// Lets go of the console's guests heard from last too long ago (the idle
// time): each is told, and so is everyone else.
void share_expire(ServerState *state, int console, long long now_ms, ShareTold *told);

// The console's sharing settings are now `settings` (a reload): the
// guests whose right they no longer give, or that the allow-list no longer
// serves, are let go, each told, and so is everyone else.
void share_settings_changed(ServerState *state, int console, const ShareSettings &settings,
                            ShareTold *told);

// Tells the guest, when bytes were dropped for it, how many (SKIPPED) and
// forgets the count.
void share_tell_skipped(ServerState *state, int console, size_t guest, ShareTold *told);

// The line a tell sends, "\r\n[brantel-server: ...]\r\n".
std::string share_tell_text(const ServerState *state, const ShareTell *tell);

// "type w and Enter to watch, j to join, t to take over": the choices that
// these rights offer, "" for none.
std::string share_offer_text(unsigned rights);

// The watchers and joiners of a console for the reports:
// "watched by 02:..:0b, 02:..:0c; joined by 02:..:0d", "" when nobody.
std::string share_guests_text(const ServerConsole *c);
