// How the consoles are spread over the server's workers: each worker is a
// thread with its own loop, socket, send queue and turns, serving the
// consoles whose number, modulo the number of workers, is its index.
// Worker 0 also answers what belongs to the server as a whole (scan
// requests, the directory console, frames for consoles not offered). Each
// worker's packet socket carries a classic BPF filter that lets in exactly
// the frames of its share, so that every received frame reaches one worker
// and no frame is copied between them. Pure: the callers open the sockets
// and start the threads.
#pragma once

#include "server/core/config.h"

#include <linux/filter.h>

#include <cstddef>
#include <vector>

// The workers to start: the setting (-j, workers), or without one the
// processors the server may run on, as long as their descriptors
// (WORKERS_FILES each) take at most a quarter of the server's limit of
// open files (`files`), the rest being the consoles'; never more than
// there are consoles, never fewer than one.
constexpr long WORKERS_FILES = 4;  // an epoll, a wake-up pipe, a packet socket
int workers_count(int setting, int processors, size_t consoles, long files);

// The worker that serves console `number`.
int workers_owner(int number, int workers);

// The part of `all` that worker `index` serves: everything but the
// consoles of the other workers.
void workers_share(const ServerConfig *all, int workers, int index, ServerConfig *out);

// The numbers of the consoles the other workers serve, in the order of
// `all`: what worker 0 names in scan replies and notices besides its own.
std::vector<int> workers_elsewhere(const ServerConfig *all, int workers, int index);

// The filter of worker `index`'s socket. Frames too short to name a
// console, scan requests and frames for numbers no other worker serves go
// to worker 0; a frame for a console of worker k to worker k, and to no
// other. Empty with one worker: its socket takes every frame.
std::vector<sock_filter> workers_filter(const ServerConfig *all, int workers, int index);
