// An outage of the client's interface: taken down, or deleted and created
// again under the same name (an adapter re-plugged, a bridge or VLAN
// re-created, a driver reloaded). The session and the raw terminal stay;
// one line on stderr says the interface is gone, then the interface is
// looked for once a second (a timer of the connection loop's wait, so
// nothing spins), and when one of that name is there it is brought up as at
// start-up, the packet socket is bound to its new index, the loop reports
// the window size again and one line says it is back. Meanwhile nothing is sent:
// typed keys are dropped and counted, and the close key still closes.
#pragma once

#include "pbuf/pbuf.h"
#include "plumbing/deadline.h"

#include <cstdint>

// How often a missing interface is looked for.
constexpr int64_t OUTAGE_LOOK_MS = 1000;

// Whether a failed send or receive (errno err, neither EAGAIN nor EINTR)
// means the interface is gone or down: an error saying so, or the index the
// socket is bound to no longer naming an interface.
bool outage_is_outage(int err, bool index_exists);

// The outage's record (one in the run record).
struct OutageState {
  bool gone;                         // the interface is gone now
  Deadline next_look = DEADLINE_NONE;  // while gone: the next look for it
};

// Whether the interface is gone now.
bool outage_active(const OutageState *o);

// After a send or receive on the packet socket failed with errno err:
// starts an outage when the failure is one (saying so once) and returns
// true; false for any other failure, which the caller reports.
bool outage_note_failure(OutageState *o, int err);

enum SendOutcome {
  SEND_DONE,       // sent
  SEND_LINK_GONE,  // not sent: the interface is gone (now or already)
  SEND_FAILED,     // not sent for another reason, errno set
};

// Sends one frame with send_frame (to station, client/frame.h) unless the
// interface is gone; a failure that shows an outage starts it.
SendOutcome outage_send(OutageState *o, const uint8_t *station, const PacketBuffer *frame);

// The next look for the interface, for the loop's wait; none when there is
// no outage.
Deadline outage_look_deadline(const OutageState *o);

// When a look is due: looks for the interface and, once it is there and
// up, binds the packet socket to it. Returns true when the interface came
// back with this look: the caller then reports the window size (outside
// scan mode) and calls outage_say_back.
bool outage_look(OutageState *o, int64_t now_ms);

// Says the interface is back, unless it went away again since.
void outage_say_back(const OutageState *o);
