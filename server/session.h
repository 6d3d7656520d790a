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

// Sends sig (0 only looks) to every live process of the sessions sids[0..n)
// (zombies are skipped), in one pass over /proc. Returns how many it found,
// or -1 when /proc cannot be read.
int server_sessions_signal(const pid_t *sids, size_t n, int sig);

// The same for one session.
int server_session_signal(pid_t sid, int sig);

// server_sessions_signal, then sig to each leader's process group as well,
// which reaches the group even where /proc cannot be read. Returns what
// server_sessions_signal returned.
int server_sessions_kill(const pid_t *sids, size_t n, int sig);
