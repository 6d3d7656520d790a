// Child processes for tests: the real programs run with argv (execv, no
// shell), either on pipes or on a pseudo-terminal, and everything they print
// is collected while the test waits for it.
//
//   Proc p;
//   ASSERT_TRUE(proc_spawn(&p, BRANTEL_BIN, {"bt0"}));
//   ASSERT_TRUE(proc_wait_for(&p, PROC_STDERR, "Use CTRL-]", 5000));
//   proc_close_stdin(&p);
//   int code = -1;
//   ASSERT_TRUE(proc_wait_exit(&p, 5000, &code));
//
// Every wait has a timeout. A child still running when its Proc is
// destroyed, or when a test ends (see proc_kill_all), is killed and reaped.
//
// Paths of the programs under test come from compile definitions of the
// sandbox tests: BRANTEL_BIN, and BRANTEL_SERVER_BIN when the server is
// built.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

enum ProcStream {
  PROC_STDOUT,  // on a pseudo-terminal: everything the child wrote to it
  PROC_STDERR,  // on a pseudo-terminal: nothing (stderr goes to the terminal)
};

struct ProcOptions {
  // Run on a pseudo-terminal (forkpty): the child is a session leader with
  // the terminal as its controlling terminal and as descriptors 0, 1 and 2.
  bool pty = false;
  unsigned short rows = 24;  // initial window size of the terminal
  unsigned short cols = 80;
  // Remove CAP_NET_ADMIN from the bounding, inheritable and ambient sets
  // before exec, so that even root (in the namespace) runs without it.
  bool drop_net_admin = false;
  bool drop_net_raw = false;  // the same for CAP_NET_RAW
};

struct Proc {
  pid_t pid = -1;
  bool pty = false;
  int in_fd = -1;   // write end of the stdin pipe, or the terminal's master
  int out_fd = -1;  // read end of the stdout pipe, or the terminal's master
  int err_fd = -1;  // read end of the stderr pipe; -1 on a terminal
  bool out_eof = false;
  bool err_eof = false;
  std::string out;  // all read so far from out_fd
  std::string err;  // all read so far from err_fd
  bool exited = false;
  int wait_status = 0;  // as waitpid reports it, once exited

  Proc() = default;
  Proc(const Proc &) = delete;
  Proc &operator=(const Proc &) = delete;
  ~Proc();  // kills a running child, reaps it and closes the descriptors
};

// Starts `path` with argv {path, args...}. Fails when the fork or the
// descriptors fail; an exec failure shows as exit status 127 with a line on
// the child's stderr.
testing::AssertionResult proc_spawn(Proc *p, const std::string &path,
                                    const std::vector<std::string> &args,
                                    const ProcOptions &opt = ProcOptions());

// Writes all of data to the child's stdin (or its terminal).
testing::AssertionResult proc_write(Proc *p, const std::string &data);

// Closes the stdin pipe, so the child reads end of file. No-op on a terminal.
void proc_close_stdin(Proc *p);

// Reads the child's output until `text` occurs at least `count` times in the
// collected stream, the stream ends, or timeout_ms passes. The failure
// message shows everything collected.
testing::AssertionResult proc_wait_for(Proc *p, ProcStream s, const std::string &text,
                                       int timeout_ms, int count = 1);

// Collects output for timeout_ms (or until both streams end), then returns.
void proc_pump(Proc *p, int timeout_ms);

// Waits for the child to end, collecting its output until end of file.
// Succeeds when it exited normally within timeout_ms, with its status in
// *code. On timeout it is killed and the wait fails; so does a death by
// signal.
testing::AssertionResult proc_wait_exit(Proc *p, int timeout_ms, int *code);

// Whether the child has not ended yet (reaps it when it has).
bool proc_running(Proc *p);

// Sends a signal to the child. Returns kill's result.
int proc_signal(Proc *p, int sig);

// Sets the terminal's window size; the kernel then sends SIGWINCH to the
// terminal's foreground process group.
testing::AssertionResult proc_set_winsize(Proc *p, unsigned short rows, unsigned short cols);

// Kills (SIGKILL) and reaps the child if it runs; keeps the collected output.
void proc_kill(Proc *p);

// Kills and reaps every child still running. The sandbox test main calls it
// after each test.
void proc_kill_all(void);

// Collected output and exit state, for failure messages.
std::string proc_describe(const Proc *p);

// Text helpers. Lines are split at '\n' with a trailing '\r' removed (a
// terminal turns "\n" into "\r\n"); a last line without '\n' is included.
std::vector<std::string> text_lines(const std::string &text);
int text_count(const std::string &text, const std::string &needle);
