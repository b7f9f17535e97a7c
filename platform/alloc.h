// SPDX-License-Identifier: MIT
// The one place where running out of memory is handled. Every heap block of
// the project comes from these wrappers: when the allocator has nothing left,
// or a size computation would overflow, the process ends with one message on
// standard error and exit status 1. No caller ever sees a null pointer.
#ifndef SRCSEARCH_PLATFORM_ALLOC_H_
#define SRCSEARCH_PLATFORM_ALLOC_H_

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Returns a new block of `size` bytes from malloc(); a request for 0 bytes
// gets a block of 1 byte, so the result is never null. Released with free().
void *platform_xmalloc(size_t size);

// Resizes `block` (null or from platform_xmalloc()) to `size` bytes with
// realloc(), with the same never-null rule as platform_xmalloc().
void *platform_xrealloc(void *block, size_t size);

// Makes room for `needed` bytes in the reused block `*data` of `*capacity`
// bytes (null and 0 at first), growing it at least twofold and to no less
// than 64 KiB. Its first `keep` bytes survive; with nothing to keep, the
// block is replaced rather than resized, which saves realloc() a useless
// copy. Does nothing when the block is large enough.
void platform_block_reserve(char **data, size_t *capacity, size_t needed,
                            size_t keep);

// Returns a + b, or ends the process as an allocation failure would when the
// sum does not fit in size_t.
size_t platform_size_add(size_t a, size_t b);

// Returns a * b, or ends the process when the product does not fit in size_t.
size_t platform_size_mul(size_t a, size_t b);

// Ends the process with the out-of-memory message for a request of `size`
// bytes. Never returns.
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
