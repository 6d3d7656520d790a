// What a console has done, for the operator's status report (SIGUSR2):
// counted where its bytes pass, one add per read or write, never per byte.
#pragma once

struct ServerConsoleStats {
  unsigned long long bytes_in;       // input written to the terminal or device
  unsigned long long bytes_out;      // output read from it
  unsigned long long input_dropped;  // input lost to a full queue, since the start
  unsigned long attaches;            // owners since the start
  long long attached_ms;             // when the current owner attached (monotonic)
};
