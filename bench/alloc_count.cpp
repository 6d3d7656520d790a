// LD_PRELOAD library that counts the heap calls of the process it is loaded
// into. The counters live in a shared mapping of the file named by
// BENCH_ALLOC_OUT, so the driver can read them at any moment without
// signalling or stopping the process.
#include "bench/alloc_counts.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

extern "C" {
void *__libc_malloc(size_t n);
void *__libc_calloc(size_t count, size_t n);
void *__libc_realloc(void *p, size_t n);
void *__libc_memalign(size_t align, size_t n);
void __libc_free(void *p);
}

// Calls made before the constructor ran (by the dynamic loader and the C++
// runtime's own start-up) land here and are carried over into the mapping.
static AllocCounts early;
static AllocCounts *counts = &early;

__attribute__((constructor)) static void map_counts(void) {
  const char *path = getenv("BENCH_ALLOC_OUT");
  if (path == nullptr || *path == '\0') return;
  int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (ftruncate(fd, sizeof(AllocCounts)) != 0) {
    close(fd);
    return;
  }
  void *m = mmap(nullptr, sizeof(AllocCounts), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (m == MAP_FAILED) return;
  memcpy(m, &early, sizeof early);
  counts = static_cast<AllocCounts *>(m);
}

static void *note(void *p, size_t n) {
  if (p != nullptr) {
    counts->allocations++;
    counts->bytes += n;
  }
  return p;
}

extern "C" void *malloc(size_t n) noexcept { return note(__libc_malloc(n), n); }

extern "C" void *calloc(size_t count, size_t n) noexcept {
  return note(__libc_calloc(count, n), count * n);
}

extern "C" void *realloc(void *p, size_t n) noexcept {
  return note(__libc_realloc(p, n), n);
}

extern "C" void free(void *p) noexcept {
  if (p != nullptr) counts->frees++;
  __libc_free(p);
}

extern "C" void *memalign(size_t align, size_t n) noexcept {
  return note(__libc_memalign(align, n), n);
}

extern "C" void *aligned_alloc(size_t align, size_t n) noexcept {
  return note(__libc_memalign(align, n), n);
}

extern "C" int posix_memalign(void **out, size_t align, size_t n) noexcept {
  void *p = note(__libc_memalign(align, n), n);
  if (p == nullptr) return 12;  // ENOMEM
  *out = p;
  return 0;
}
