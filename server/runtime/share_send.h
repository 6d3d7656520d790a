// Sharing a console at run time: the lines that tell everyone at a console
// who came and went (server/core/share_rules.h), sent as console output
// past the console's backlog and log, and the console's output sent on to
// its watchers and joiners from their own rings, after the owner's frames
// and in turns of their own, so that a guest never holds the owner back.
#pragma once

#include "server/core/share_rules.h"
#include "server/runtime/runtime.h"

// Frames one guest is sent in one pass at most.
constexpr int SHARE_GUEST_FRAMES_PER_PASS = 16;

// Sends what `told` says to whom it says it, and logs its event (-v,
// within the session lines' limit). Never to a group address or to the
// server's own; nothing with -q. A refusal (full, too often) is within the
// notices' limits; the rest is bounded by the choices' own limit.
void server_share_tell(ServerRuntime *rt, const ShareTold *told, long long now_ms);

// Keeps rt->sharing true to the console: listed while it has guests.
void server_share_track(ServerRuntime *rt, ServerConsole *c);

// Queues the output waiting for each guest of the console, as far as the
// send queue takes frames: at most SHARE_GUEST_FRAMES_PER_PASS frames each,
// within the guests' share of what the server sends (SHARE_GUEST_RULE),
// and less than a frame only once it waited SHARE_GUEST_HOLD_MS; all of it
// with `all`. What a guest that is sent less than its console prints
// cannot hold is dropped from its ring, oldest first, and told. Returns
// when output waiting for a guest may leave (none: none waits, or only
// for room in the socket, whose room brings a pass of its own).
Deadline server_share_send(ServerRuntime *rt, ServerConsole *c, bool all, long long now_ms);

// The owner's session ended: what waits for the guests is sent, then each
// is told and let go.
void server_share_session_ended(ServerRuntime *rt, ServerConsole *c, long long now_ms);

// Lets go of the guests not heard from for the idle time.
void server_share_expire(ServerRuntime *rt, ServerConsole *c, long long now_ms);
