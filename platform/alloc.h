// SPDX-License-Identifier: MIT
// The one place where running out of memory is handled. Every heap block of
// the libraries comes from these wrappers: when the allocator has nothing
// left, or a size computation would overflow, the failure handler runs and
// the process ends. No caller ever sees a null pointer. The handler is the
// program's to choose (platform_set_alloc_failure()); the default one writes
// a message that names no program on standard error and exits with status 1.
#ifndef SRCSEARCH_PLATFORM_ALLOC_H_
#define SRCSEARCH_PLATFORM_ALLOC_H_

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Called with the size of the request that could not be met (SIZE_MAX for a
// size computation that overflows). It is expected not to return: it ends
// the process (exit(), abort()) or leaves by longjmp(). It must not allocate
// through these wrappers, which would call it again.
typedef void (*PlatformAllocFailure)(size_t size);

// Makes `handler` the one that runs when an allocation fails, for every
// thread; null restores the default, which flushes standard output while
// holding its lock (so that no other thread's write comes out twice),
// writes "out of memory (a block of N bytes)" and a line end on standard
// error and exits with status 1. A handler that returns is followed by
// abort(). Set it before other threads allocate. This function can't fail.
void platform_set_alloc_failure(PlatformAllocFailure handler);

// Returns a new block of `size` bytes from malloc(); a request for 0 bytes
// gets a block of 1 byte, so the result is never null. Released with free().
// When malloc() fails, the failure handler ends the process.
void *platform_xmalloc(size_t size);

// Resizes `block` (null or from platform_xmalloc()) to `size` bytes with
// realloc(), with the same never-null rule and failure as platform_xmalloc().
void *platform_xrealloc(void *block, size_t size);

// Returns a + b. When the sum does not fit in size_t, the failure handler
// ends the process as for a request of SIZE_MAX bytes.
size_t platform_size_add(size_t a, size_t b);

// Returns a * b. When the product does not fit in size_t, the failure
// handler ends the process as for a request of SIZE_MAX bytes.
size_t platform_size_mul(size_t a, size_t b);

// Runs the failure handler for a request of `size` bytes, and abort() should
// the handler return. Never returns.
#ifdef __cplusplus
[[noreturn]]
#else
_Noreturn
#endif
void platform_alloc_fail(size_t size);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // SRCSEARCH_PLATFORM_ALLOC_H_
