// SPDX-License-Identifier: MIT
// Where bytes go on their way out of a spool into a stream: sinks that take
// them, the writers that start and finish a stream's sink (at once, or
// from a thread of their own) and the filters that change the bytes on the
// way. Every function here returns 0 when it went well, else the errno
// value of the write that failed.
#ifndef SRCSEARCH_APP_OUTPUT_SINK_H_
#define SRCSEARCH_APP_OUTPUT_SINK_H_

#include <cstddef>
#include <cstdio>

#include "text/byte_buf.h"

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

#endif  // SRCSEARCH_APP_OUTPUT_SINK_H_
