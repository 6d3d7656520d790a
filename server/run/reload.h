// SIGHUP with -f: the configuration file read again whole and the server
// brought to it without dropping a session that need not be dropped
// (server/core/reload_plan.h decides which). A file with any error changes
// nothing.
#pragma once

#include "server/runtime/runtime.h"

// Reads the file again and carries out the plan: the owners of consoles
// ended are told and their sessions end as at a hang-up, new consoles
// start, the settings of the whole server take effect (the interface
// excepted, said so), and one line says what changed. A refusal is said
// on standard error with the file, the line and the reason, and kept for
// STATUS=.
void server_reload(ServerRuntime *rt);

// With several workers, worker 0's server_reload gives each worker its
// share of the new configuration (server/run/workers.h): this takes it, in
// the worker's own loop, and carries out that worker's part of the plan.
void server_reload_take(ServerRuntime *rt);
