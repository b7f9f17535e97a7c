// SPDX-License-Identifier: MIT
#include "platform/alloc.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#ifdef SRCSEARCH_ALLOC_FAULTS
#include <atomic>

// Test builds only: with SRCSEARCH_FAIL_ALLOC=N in the environment, the N-th
// request to platform_xmalloc() or platform_xrealloc() of the process (counted
// from 1 across all threads) fails as though the allocator had nothing left, so
// that a test can walk through every allocation of a run. The variable is read
// once.
static bool injected_failure() {
  static const unsigned long long fail_at = [] {
    const char *value = getenv("SRCSEARCH_FAIL_ALLOC");
    return value != nullptr ? strtoull(value, nullptr, 10) : 0ULL;
  }();
  static std::atomic<unsigned long long> requests{0};
  return fail_at != 0 && ++requests == fail_at;
}
#else
static constexpr bool injected_failure() {
  return false;
}
#endif

void platform_alloc_fail(size_t size) {
  // Other threads may be writing the console. exit() flushes standard
  // output without taking its lock, so it could write again the bytes that
  // a thread is flushing at that moment. Holding the lock, which is never
  // given back, waits for any such write to end and keeps every later one
  // out.
#ifndef _WIN32
  flockfile(stdout);
#endif
  fflush(stdout);
  fprintf(stderr, "srcsearch: out of memory (a block of %llu bytes)\n",
          static_cast<unsigned long long>(size));
  fflush(stderr);
  exit(1);
}

void *platform_xmalloc(size_t size) {
  // malloc(0) may legally return null; one byte keeps "never null" simple.
  void *block = injected_failure() ? nullptr : malloc(size == 0 ? 1 : size);
  if (block == nullptr) {
    platform_alloc_fail(size);
  }
  return block;
}

void *platform_xrealloc(void *block, size_t size) {
  void *moved =
      injected_failure() ? nullptr : realloc(block, size == 0 ? 1 : size);
  if (moved == nullptr) {
    platform_alloc_fail(size);
  }
  return moved;
}

size_t platform_size_add(size_t a, size_t b) {
  if (a > SIZE_MAX - b) {
    platform_alloc_fail(SIZE_MAX);
  }
  return a + b;
}

size_t platform_size_mul(size_t a, size_t b) {
  if (b != 0 && a > SIZE_MAX / b) {
    platform_alloc_fail(SIZE_MAX);
  }
  return a * b;
}

void platform_block_reserve(char **data, size_t *capacity, size_t needed,
                            size_t keep) {
  constexpr size_t kMinimumBlock = 64 * 1024;
  if (needed <= *capacity) {
    return;
  }
  size_t grown = *capacity > SIZE_MAX / 2 ? needed : *capacity * 2;
  if (grown < needed) {
    grown = needed;
  }
  if (grown < kMinimumBlock) {
    grown = kMinimumBlock;
  }
  if (keep > 0) {
    *data = static_cast<char *>(platform_xrealloc(*data, grown));
  } else {
    free(*data);
    *data = static_cast<char *>(platform_xmalloc(grown));
  }
  *capacity = grown;
}
