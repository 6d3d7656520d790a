// The processes of a console program's session. The program leads a
// session of its own; processes it starts stay in that session even when
// they move to process groups of their own (a shell's background jobs), so
// signalling the session reaches them where a process group would not.
// Only a process that starts a session of its own (setsid) leaves it.
#pragma once

#include <sys/types.h>

#include <cstddef>

// Reads the state letter and the session id from the text of
// /proc/PID/stat. Returns 0, or -1 when the text is not such a line.
int server_stat_parse(const char *text, size_t n, char *state, long *session);

// Sends each of sigs[0..nsigs) in turn (0 only looks) to every live
// process of the sessions sids[0..n) (zombies are skipped), in one pass over
// /proc. Returns how many processes it found, or -1 when /proc cannot be
// read. errors, when not null, has n entries: each gets the errno of the
// first signal that could not be sent to a process of that session (EPERM
// for a process of another user without CAP_KILL), 0 when none failed; a
// process that ended meanwhile is no failure.
int server_sessions_signal(const pid_t *sids, size_t n, const int *sigs, size_t nsigs,
                           int *errors);

// server_sessions_signal, then the signals to each leader's process group as
// well, which reaches the group even where /proc cannot be read (failures
// there go to errors too). Returns what server_sessions_signal returned,
// with errno saying why /proc could not be read when that is -1.
int server_sessions_kill(const pid_t *sids, size_t n, const int *sigs, size_t nsigs,
                         int *errors);
