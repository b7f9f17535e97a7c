// SPDX-License-Identifier: MIT
#include "platform/alloc.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/stream_lock.h"

#ifdef SRCSEARCH_ALLOC_FAULTS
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

// The handler that platform_set_alloc_failure() set, or null for the
// default. Atomic: any thread may fail while another sets it.
static std::atomic<PlatformAllocFailure> failure_handler{nullptr};

// The default handler: a message that names no program, since the program
// is whoever links the libraries.
[[noreturn]] static void default_alloc_failure(size_t size) {
  platform_flush_and_keep_locked(stdout);
  fprintf(stderr, "out of memory (a block of %llu bytes)\n",
          static_cast<unsigned long long>(size));
  fflush(stderr);
  exit(1);
}

void platform_set_alloc_failure(PlatformAllocFailure handler) {
  failure_handler.store(handler, std::memory_order_release);
}

void platform_alloc_fail(size_t size) {
  PlatformAllocFailure handler =
      failure_handler.load(std::memory_order_acquire);
  if (handler == nullptr) {
    default_alloc_failure(size);
  }
  handler(size);
  // A handler that returns leaves no way on: the caller needs the block.
  abort();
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
