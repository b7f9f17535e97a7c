// SPDX-License-Identifier: MIT
// A Spool holds a stream of finished bytes (rows, console lines) in memory
// up to a limit and beyond it in a scratch file beside the report, so that
// memory does not grow with the number of rows; at the end it is copied out
// in order. A spool is not safe to share between threads: one thread at a
// time writes it, and the pipeline hands it from thread to thread under its
// lock. Its memory is at most `memory_limit` bytes, or kScratchBlock once a
// scratch file holds it, plus one write.
#ifndef SRCSEARCH_APP_PAGE_SPOOL_H_
#define SRCSEARCH_APP_PAGE_SPOOL_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "text/byte_buf.h"

// Bytes go to and come back from a scratch file in blocks of this size.
constexpr size_t kScratchBlock = 1 << 20;

// Bytes on their way out: in `memory` until they would pass
// `memory_limit`, then in `file`.
struct Spool {
  ByteBuf memory;       // the bytes held in memory, or the file's staging
  FILE *file;           // the scratch file, or null while in memory
  const char *beside;   // the report's path, where the scratch file goes
  size_t memory_limit;  // bytes held in memory before the file is made
  int use_file;         // 0: no scratch file ever; memory takes everything
  int error;            // errno of the first failure, else 0
};

// Returns an empty spool. `beside` is borrowed and must outlive the spool.
// With `use_file` 0 no scratch file is ever made (a knob for tests).
Spool spool_init(const char *beside, size_t memory_limit, int use_file);

// Adds `length` bytes. When the scratch file cannot be made (beside the
// report, nor in the system's temporary directory) or a write of it fails,
// the reason is kept in `error` and these and later bytes are dropped:
// memory never takes more than its limit.
void spool_write(Spool *spool, const char *bytes, size_t length);

// Copies a scratch file from its start to its end onto `out`, giving back
// the storage of what is copied; returns 0 or the errno value of the read
// or write that failed.
typedef int (*ScratchCopy)(FILE *scratch, FILE *out);

// Writes everything the spool holds to `out` in order, a scratch file
// through `copy`: what the spool held is gone afterwards, and only
// spool_free() is left to call. Returns 0, with `error` set, when the
// spool had failed before or the copy fails; failures of `out` with the
// bytes held in memory show in ferror(out).
int spool_drain_to(Spool *spool, FILE *out, ScratchCopy copy);

// Reads the next block of at most kScratchBlock bytes of `scratch` into
// `block`, from `*offset` on, gives the storage of what it read back to the
// file system and moves `*offset` on. Returns the bytes read: 0 at the end,
// and 0 with `*error` set when the read fails.
size_t scratch_read_block(FILE *scratch, int64_t *offset, char *block,
                          int *error);

// The ScratchCopy of one thread: reads a block, writes it, and so on.
int scratch_copy_in_turn(FILE *scratch, FILE *out);

// Closes the scratch file, which removes it, and frees the memory.
void spool_free(Spool *spool);

#endif  // SRCSEARCH_APP_PAGE_SPOOL_H_
