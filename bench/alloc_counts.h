// Layout of the counter file that the allocation-counting preload keeps
// up to date and the driver reads.
#pragma once

#include <cstdint>

struct AllocCounts {
  uint64_t allocations;  // successful malloc, calloc, realloc and aligned calls
  uint64_t frees;        // free of a non-null pointer
  uint64_t bytes;        // bytes asked for by those allocations
};
