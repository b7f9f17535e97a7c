// SPDX-License-Identifier: MIT
// A Spool holds a stream of finished bytes (rows, console lines) in memory
// up to a limit and beyond it in a scratch file beside the report, so that
// memory does not grow with the number of rows; at the end it is copied out
// in order. A spool is not safe to share between threads: one thread at a
// time writes it, and the pipeline hands it from thread to thread under its
// lock. Its memory is at most `memory_limit` bytes, or kScratchBlock once a
// scratch file holds it, plus one write. Its functions return 1 when
// they did what they say, else 0 with the reason in the spool's `error`;
// the sinks they drain into (app/output/sink.h) return errno values.
#ifndef SRCSEARCH_APP_OUTPUT_SPOOL_H_
#define SRCSEARCH_APP_OUTPUT_SPOOL_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "app/budget.h"
#include "app/output/sink.h"
#include "text/byte_buf.h"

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

// Drains the spool, as spool_drain_to() does, into `out` through `writer`
// and, unless it is null, through `filter` first. Returns 0, with `error`
// set, when the spool had failed, a read or a write failed.
int spool_drain_out(Spool *spool, FILE *out, const StreamWriter &writer,
                    const SpoolFilter *filter);

// Puts everything the spool holds into `sink` in order, a scratch file a
// block at a time, giving back the storage of what is read: what the spool
// held is gone afterwards, and only spool_free() is left to call. Returns
// 0, with `error` set, when the spool had failed before, a read of the
// scratch file fails or the sink does.
int spool_drain_to(Spool *spool, SpoolSink sink);

// Closes the scratch file, which removes it, and frees the memory.
void spool_free(Spool *spool);

#endif  // SRCSEARCH_APP_OUTPUT_SPOOL_H_
