// The workers: with more than one (server/core/workers.h), worker 0 runs in
// the main thread and speaks for the server as a whole (the signals, the
// service manager, scan replies, the directory, the reload), and every
// other worker is a thread with a runtime of its own, serving its share of
// the consoles in its own loop. A worker holds its `pass` lock while it
// runs a pass of its loop, never while it waits; worker 0 takes the others'
// to read all consoles at once. Worker 0 tells the others what to do by
// mail: bits set in their record and a byte on their wake-up pipe, read in
// their wait like a signal.
#pragma once

#include "server/core/status_report.h"
#include "server/runtime/runtime.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

enum : unsigned {
  WORKER_MAIL_STOP = 1,       // leave the loop
  WORKER_MAIL_REAP = 2,       // a child ended: reap this worker's
  WORKER_MAIL_REOPEN = 4,     // reopen the console logs (SIGUSR1); answered
  WORKER_MAIL_RELOAD = 8,     // take `next` and `filter` (SIGHUP); answered
  WORKER_MAIL_LINK_TRY = 16,  // the interface is back: open the socket now; answered
  WORKER_MAIL_STATUS = 32,    // to worker 0: a console's status changed
};

struct ServerWorker {
  ServerRuntime *rt;
  pthread_t thread;
  bool running = false;  // its thread was started
  std::mutex pass;
  std::atomic<unsigned> mail{0};
  // For WORKER_MAIL_RELOAD: this worker's share of the new configuration
  // and the filter of its socket.
  ServerConfig next;
  std::vector<sock_filter> filter;
  // Under the crew's answer_lock: the worker owes worker 0 an answer; it
  // left its loop (and answers nothing more, owing nothing).
  bool owes = false;
  bool left = false;
};

struct ServerWorkers {
  std::vector<std::unique_ptr<ServerWorker>> list;  // [0]: the main thread's
  ServerConfig all;  // the whole configuration running
  // Worker 0 waits here for the others' answers.
  std::mutex answer_lock;
  std::condition_variable answered;
  int unanswered = 0;
  void (*loop)(ServerRuntime *rt) = nullptr;  // what each worker runs
  void (*open)(ServerRuntime *rt) = nullptr;  // and opens first
};

// Starts every worker but 0 on its thread: each opens what it serves
// through (`open`: its socket, its consoles' logs) and starts its consoles,
// then runs `loop` (server/run/loop.h) until told to stop. Returns 0 (see
// workers_started), or -1 with errno when a thread could not be started
// (those started are stopped then).
int workers_start(ServerWorkers *crew, void (*loop)(ServerRuntime *rt),
                  void (*open)(ServerRuntime *rt));
// Waits until every worker started has started its consoles.
void workers_started(ServerWorkers *crew);
// Tells every worker but 0 to stop (WORKER_MAIL_STOP), then, with
// `meanwhile` (worker 0's own ending) done, waits until each has ended its
// consoles' sessions and left.
void workers_stop(ServerWorkers *crew, void (*meanwhile)(ServerRuntime *rt0));

// Sets the bits in the worker's mail and wakes it.
void workers_post(ServerWorkers *crew, int index, unsigned bits);
// Sends the bits to every worker but 0 and waits for all of their answers.
void workers_call(ServerWorkers *crew, unsigned bits);
// A worker's mail since the last look; answers what asks for an answer
// once `done` has been carried out (workers_answer).
unsigned workers_take_mail(ServerRuntime *rt);
void workers_answer(ServerRuntime *rt);

// The worker's pass lock: taken after its wait, given back before the next.
void workers_pass_begin(ServerRuntime *rt);
void workers_pass_end(ServerRuntime *rt);

// Worker 0, in its pass: every worker's consoles at once, read with the
// other workers held between passes until the reading ends.
struct WorkersReading {
  explicit WorkersReading(ServerRuntime *rt);
  ~WorkersReading();
  WorkersReading(const WorkersReading &) = delete;
  WorkersReading &operator=(const WorkersReading &) = delete;
  ServerRuntime *rt;
  ConsoleList consoles;                // by number
  unsigned long long drops_total = 0;  // every socket's
};
