#include "server/run/signals.h"

volatile sig_atomic_t g_child_ended = 0;
volatile sig_atomic_t g_stop_requested = 0;
volatile sig_atomic_t g_reload_requested = 0;
volatile sig_atomic_t g_hup_reloads = 0;
volatile sig_atomic_t g_reopen_logs = 0;
volatile sig_atomic_t g_report_status = 0;
