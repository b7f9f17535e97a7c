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

// Where the bytes of a drained spool go: put(target, bytes, length) takes
// them in order and returns 0, or the errno value of the write that failed.
// take(target, block), where not null, does the same with the bytes of
// `*block` and leaves it empty, perhaps holding another block to fill:
// a sink that keeps bytes for later takes them without a copy.
struct SpoolSink {
  int (*put)(void *target, const char *bytes, size_t length);
  void *target;
  int (*take)(void *target, ByteBuf *block);
};

// The sink that writes the bytes to `out` at once, as they are.
SpoolSink spool_sink_file(FILE *out);

// How bytes put into a sink reach a stream: start(out, &handle) returns the
// sink that writes them to `out`, at once or from a thread of its own;
// finish(handle) returns once every byte put is written, with 0 or the
// errno value of the first failed write. Nothing else may write to `out`
// in between.
struct StreamWriter {
  SpoolSink (*start)(FILE *out, void **handle);
  int (*finish)(void *handle);
};

// The StreamWriter of spool_sink_file(): no thread of its own.
extern const StreamWriter kWriteAtOnce;

// A step between a spool and its stream: wrap(state, next) returns the
// sink that takes the spool's bytes and puts what it makes of them into
// `next`; finish(state) puts what it still holds once the spool is
// drained, and returns 0 or the errno value of a failed put.
struct SpoolFilter {
  SpoolSink (*wrap)(void *state, SpoolSink next);
  int (*finish)(void *state);
  void *state;
};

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

#endif  // SRCSEARCH_APP_PAGE_SPOOL_H_
