#include "server/run/workers.h"

#include "plumbing/clock.h"
#include "server/consoles/console.h"
#include "server/consoles/program_console.h"
#include "server/consoles/serial_console.h"
#include "server/runtime/link.h"
#include "server/sys/server_log.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

constexpr unsigned ANSWERED_MAIL =
    WORKER_MAIL_REOPEN | WORKER_MAIL_RELOAD | WORKER_MAIL_LINK_TRY;

void workers_post(ServerWorkers *crew, int index, unsigned bits) {
  ServerWorker *w = crew->list[static_cast<size_t>(index)].get();
  w->mail.fetch_or(bits);
  // A full pipe already holds a wake-up.
  unsigned char byte = 1;
  (void)!write(w->rt->signal_pipe[1], &byte, 1);
}

void workers_call(ServerWorkers *crew, unsigned bits) {
  std::unique_lock<std::mutex> held(crew->answer_lock);
  crew->unanswered = 0;
  std::vector<int> asked;
  for (size_t k = 1; k < crew->list.size(); k++) {
    ServerWorker *w = crew->list[k].get();
    if (w->left) continue;  // a worker whose loop failed
    w->owes = true;
    crew->unanswered++;
    asked.push_back(static_cast<int>(k));
  }
  held.unlock();
  for (int k : asked) workers_post(crew, k, bits);
  held.lock();
  crew->answered.wait(held, [crew] { return crew->unanswered == 0; });
}

unsigned workers_take_mail(ServerRuntime *rt) {
  if (rt->crew == nullptr) return 0;
  return rt->crew->list[static_cast<size_t>(rt->worker)]->mail.exchange(0);
}

// With the answer lock held.
static void answer(ServerWorkers *crew, ServerWorker *w) {
  if (!w->owes) return;
  w->owes = false;
  if (--crew->unanswered == 0) crew->answered.notify_all();
}

void workers_answer(ServerRuntime *rt) {
  ServerWorkers *crew = rt->crew;
  std::lock_guard<std::mutex> held(crew->answer_lock);
  answer(crew, crew->list[static_cast<size_t>(rt->worker)].get());
}

void workers_pass_begin(ServerRuntime *rt) {
  if (rt->crew != nullptr) rt->crew->list[static_cast<size_t>(rt->worker)]->pass.lock();
}

void workers_pass_end(ServerRuntime *rt) {
  if (rt->crew != nullptr) rt->crew->list[static_cast<size_t>(rt->worker)]->pass.unlock();
}

WorkersReading::WorkersReading(ServerRuntime *r) : rt(r) {
  std::vector<const ServerState *> states = {&rt->state};
  drops_total = rt->drops_total;
  if (rt->crew != nullptr)
    for (size_t k = 1; k < rt->crew->list.size(); k++) {
      ServerWorker *w = rt->crew->list[k].get();
      w->pass.lock();
      states.push_back(&w->rt->state);
      drops_total += w->rt->drops_total;
    }
  consoles = report_consoles(states);
}

WorkersReading::~WorkersReading() {
  if (rt->crew == nullptr) return;
  for (size_t k = rt->crew->list.size(); k-- > 1;) rt->crew->list[k]->pass.unlock();
}

// A worker's thread: its consoles started, its loop, its consoles ended.
// Its signals stay blocked: the main thread takes them and passes on what
// concerns the others.
static void *run_worker(void *arg) {
  ServerRuntime *rt = static_cast<ServerRuntime *>(arg);
  workers_pass_begin(rt);
  rt->crew->open(rt);
  for (ServerConsole &c : rt->state.consoles) console_start(rt, &c);
  workers_pass_end(rt);
  workers_answer(rt);
  rt->crew->loop(rt);
  {
    // Told to stop, or its wait failed (said): worker 0 asks it nothing more.
    ServerWorkers *crew = rt->crew;
    std::lock_guard<std::mutex> held(crew->answer_lock);
    ServerWorker *w = crew->list[static_cast<size_t>(rt->worker)].get();
    w->left = true;
    answer(crew, w);
  }
  workers_pass_begin(rt);
  server_link_count_drops(rt, clock_now_ms(), true);
  for (ServerConsole &c : rt->state.consoles) serial_console_close(rt, &c);
  program_console_stop_all(rt);
  workers_pass_end(rt);
  return nullptr;
}

int workers_start(ServerWorkers *crew, void (*loop)(ServerRuntime *rt),
                  void (*open)(ServerRuntime *rt)) {
  crew->loop = loop;
  crew->open = open;
  sigset_t all, saved;
  sigfillset(&all);
  (void)pthread_sigmask(SIG_BLOCK, &all, &saved);
  {
    std::lock_guard<std::mutex> held(crew->answer_lock);
    crew->unanswered = static_cast<int>(crew->list.size()) - 1;
    for (size_t k = 1; k < crew->list.size(); k++) crew->list[k]->owes = true;
  }
  int err = 0;
  size_t started = 1;
  for (; started < crew->list.size(); started++) {
    ServerWorker *w = crew->list[started].get();
    err = pthread_create(&w->thread, nullptr, run_worker, w->rt);
    if (err != 0) break;
    w->running = true;
  }
  (void)pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (err == 0) return 0;
  {
    // Those not started answer nothing.
    std::lock_guard<std::mutex> held(crew->answer_lock);
    for (size_t k = started; k < crew->list.size(); k++) {
      crew->list[k]->owes = false;
      crew->list[k]->left = true;
      crew->unanswered--;
    }
  }
  workers_started(crew);
  workers_stop(crew, nullptr);
  errno = err;
  return -1;
}

void workers_started(ServerWorkers *crew) {
  std::unique_lock<std::mutex> held(crew->answer_lock);
  crew->answered.wait(held, [crew] { return crew->unanswered == 0; });
}

void workers_stop(ServerWorkers *crew, void (*meanwhile)(ServerRuntime *rt0)) {
  for (size_t k = 1; k < crew->list.size(); k++)
    if (crew->list[k]->running) workers_post(crew, static_cast<int>(k), WORKER_MAIL_STOP);
  if (meanwhile != nullptr) meanwhile(crew->list[0]->rt);
  for (size_t k = 1; k < crew->list.size(); k++) {
    ServerWorker *w = crew->list[k].get();
    if (!w->running) continue;
    (void)pthread_join(w->thread, nullptr);
    w->running = false;
  }
}
