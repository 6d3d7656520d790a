// Sending the notices (server/core/notice_rules.h) the server decided on: as console
// output frames through the send queue, straight to the one station, past
// the console's backlog and log; counted in the -v log.
#pragma once

#include "server/core/notice_rules.h"
#include "server/runtime/runtime.h"

// Sends the notice when the limits let it go; one that is held back is
// counted, and said with the next line. Without the interface or room in
// the send queue it is lost, as a frame on the wire may be.
void server_notice_send(ServerRuntime *rt, const Notice *notice, long long now_ms);

// Tells the owner of the serial console, if any, that its device is absent
// (NOTICE_DEVICE_ABSENT) or back (NOTICE_DEVICE_BACK).
void server_notice_device(ServerRuntime *rt, ServerConsole *c, NoticeKind kind);
