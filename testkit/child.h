// Child processes: a real program run with argv (execve, no shell), either
// on pipes or on a pseudo-terminal, with everything it prints collected
// while the caller waits for it.
//
//   Child c;
//   KitResult r = child_spawn(&c, "/usr/bin/prog", {"arg"});
//   if (r.ok) r = child_wait_for(&c, CHILD_STDERR, "ready", 5000);
//   child_close_stdin(&c);
//   int code = -1;
//   if (r.ok) r = child_wait_exit(&c, 5000, &code);
//
// Every wait has a timeout. A child still running when its Child is
// destroyed, or when child_kill_all is called, is killed and reaped.
#pragma once

#include "testkit/result.h"

#include <sys/types.h>

#include <string>
#include <vector>

enum ChildStream {
  CHILD_STDOUT,  // on a pseudo-terminal: everything the child wrote to it
  CHILD_STDERR,  // on a pseudo-terminal: nothing, unless stderr_pipe is set
};

struct ChildOptions {
  // Run on a pseudo-terminal (forkpty): the child is a session leader with
  // the terminal as its controlling terminal and as descriptors 0, 1 and 2.
  bool pty = false;
  unsigned short rows = 24;  // initial window size of the terminal
  unsigned short cols = 80;
  // Remove CAP_NET_ADMIN from the bounding, inheritable and ambient sets
  // before exec, so that even root (in the namespace) runs without it.
  bool drop_net_admin = false;
  bool drop_net_raw = false;  // the same for CAP_NET_RAW
  // On a pseudo-terminal: stderr on a pipe of its own instead of the
  // terminal, so what the child reports stays out of its terminal output.
  bool stderr_pipe = false;
  // "NAME=value" entries added to the caller's environment; an entry
  // replaces a variable of the same name.
  std::vector<std::string> env;
};

struct Child {
  pid_t pid = -1;
  bool pty = false;
  int in_fd = -1;   // write end of the stdin pipe, or the terminal's master
  int out_fd = -1;  // read end of the stdout pipe, or the terminal's master
  int err_fd = -1;  // read end of the stderr pipe; -1 on a terminal without stderr_pipe
  bool out_eof = false;
  bool err_eof = false;
  std::string out;  // all read so far from out_fd
  std::string err;  // all read so far from err_fd
  bool exited = false;
  int wait_status = 0;  // as waitpid reports it, once exited

  Child() = default;
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;
  ~Child();  // kills a running child, reaps it and closes the descriptors
};

// Starts `path` with argv {path, args...}. The descriptors the caller reads
// (out_fd, err_fd) do not block. Fails when the fork or the
// descriptors fail; an exec failure shows as exit status 127 with a line on
// the child's stderr.
// The server's tests run again with another number of workers:
// BRANTEL_TEST_WORKERS=N gives every brantel-server that child_spawn starts
// this word ("-jN") before its own arguments, unless they give -j or
// --workers themselves; "" without it.
std::string child_server_workers_word();

KitResult child_spawn(Child *c, const std::string &path, const std::vector<std::string> &args,
                      const ChildOptions &opt = ChildOptions());

// Writes all of data to the child's stdin (or its terminal).
KitResult child_write(Child *c, const std::string &data);

// Closes the stdin pipe, so the child reads end of file. No-op on a terminal.
void child_close_stdin(Child *c);

// Reads the child's output until `text` occurs at least `count` times in the
// collected stream, the stream ends, or timeout_ms passes. The failure
// shows everything collected.
KitResult child_wait_for(Child *c, ChildStream s, const std::string &text, int timeout_ms,
                         int count = 1);

// Collects output for timeout_ms (or until both streams end), then returns.
void child_pump(Child *c, int timeout_ms);

// Waits for the child to end, collecting its output until end of file.
// Succeeds when it exited normally within timeout_ms, with its status in
// *code. On timeout it is killed and the wait fails; so does a death by
// signal.
KitResult child_wait_exit(Child *c, int timeout_ms, int *code);

// Waits for the child to end in any way, a death by signal included
// (child_wait_exit takes only exits); left running when it fails.
KitResult child_wait_end(Child *c, int timeout_ms);

// Whether the child has not ended yet (reaps it when it has).
bool child_running(Child *c);

// Sends a signal to the child. Returns kill's result.
int child_signal(Child *c, int sig);

// Sets the terminal's window size; the kernel then sends SIGWINCH to the
// terminal's foreground process group.
KitResult child_set_winsize(Child *c, unsigned short rows, unsigned short cols);

// Kills (SIGKILL) and reaps the child if it runs; keeps the collected output.
void child_kill(Child *c);

// Kills and reaps every child still running.
void child_kill_all(void);

// Collected output and exit state, for failure messages.
std::string child_describe(const Child *c);

// Processor time (user + system, in clock ticks) that any process has used
// so far, from /proc/PID/stat; -1 when it cannot be read.
long child_cpu_ticks(pid_t pid);
// The same from the text of a stat file already read; -1 when it does not
// parse.
long child_stat_cpu_ticks(const std::string &stat);

// A memory figure of any process in KiB from /proc/PID/status, such as
// "VmRSS" (resident now) or "VmHWM" (the peak); -1 when it cannot be read.
long child_status_kib(pid_t pid, const char *field);
