// Lock files for serial devices (SERIAL_LOCK_DIR/LCK..NAME), honoured and
// made as the serial tools on Linux do, so that a device another program
// holds is refused even by root, whom TIOCEXCL does not stop. flock on the
// device stays the lock between two brantel-servers: it also closes the
// small gap in which two takers of a stale lock file could both see it gone.
#pragma once

#include <sys/types.h>

#include <string>

enum SerialLockResult {
  SERIAL_LOCK_TAKEN,     // the file now names this process
  SERIAL_LOCK_HELD,      // a live process (*holder), or a file naming none (0)
  SERIAL_LOCK_UNUSABLE,  // no lock file can be made here (errno): go on without
  SERIAL_LOCK_FAILED,    // a call failed (errno, *call)
};

// Takes the lock file at `path` for this process: written under a
// temporary name and linked into place, so that of two takers only one
// can win. A file naming a process that no longer exists is stale: it is
// removed and *stale_pid set to that process (0 when none was removed).
SerialLockResult serial_lock_take(const std::string &path, pid_t *holder,
                                  pid_t *stale_pid, const char **call);

// Removes the lock file when it still names this process. Returns 0, or
// -1 with errno when it could not be removed.
int serial_lock_release(const std::string &path);
