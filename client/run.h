// One run of the client: its run-time state in one record, made by
// start-up (client/startup.h), which lives until the process ends and is
// handed to the connection loop (client/loop.h); each module is given the
// part of it that it works on. g_config (client/config.h) stays the
// configuration the command line gives; this record holds what changes
// while the client runs.
#pragma once

#include "client/escape.h"
#include "client/hangup.h"
#include "client/latch.h"
#include "client/notice.h"
#include "client/outage.h"
#include "client/output.h"
#include "client/remember.h"
#include "client/say.h"
#include "client/signals.h"
#include "client/silence.h"
#include "client/terminal.h"
#include "client/until.h"
#include "plumbing/deadline.h"
#include "wire/batch.h"

struct ClientRun {
  TerminalState terminal;
  SayState say;
  OutputState output;
  OutageState outage;
  HangupState hangup;
  LatchState latch;      // the station that answers (connection mode)
  RememberState remember;  // the station that answered before
  SilenceWatch silence;  // whether keys get an answer (connection mode)
  NoticeLines lines;     // whether the output shown held more than notices
  UntilMatch until;      // --until's text in the output shown
  SignalsState signals;
  EscapeState escape;  // the command key (-e), its status line's counts
  SessionTally tally;
  SessionLog log;  // -l: the console output's copy in a file (client/sessionlog.h)
  int claim_fd = -1;  // the console's claim (client/claim.h), held to the end

  // The loop's own. With -w a scan ends by itself at end_deadline, and a
  // connection whose input has ended hangs up then.
  Deadline end_deadline = DEADLINE_NONE;
  bool stdin_watched = true;  // false once input has ended (with -w)
  long replies_listed;        // scan lines printed
  FrameBatch frames;  // the receive batch's message headers
  // Its first slots that the last receive wrote into (all of them before
  // the first): only those are set again for the next.
  int frames_used = FRAME_BATCH_MAX;
};
