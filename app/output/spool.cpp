// SPDX-License-Identifier: MIT
#include "app/output/spool.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/alloc.h"
#include "platform/tool_io.h"

namespace {

int errno_or_eio(void) {
  return errno != 0 ? errno : EIO;
}

// Sends the staged bytes of a spool that has a file to it.
void flush_staging(Spool *spool) {
  ByteBuf *staging = &spool->memory;
  if (staging->length > 0 && spool->error == 0 &&
      fwrite(staging->data, 1, staging->length, spool->file) !=
          staging->length) {
    spool->error = errno_or_eio();
  }
  bytebuf_reset(staging);
}

// Moves the spool from memory to a scratch file: beside the report, where
// the page's own disk has room for it, else in the system's temporary
// directory. Returns 0, with `error` set, when neither can be made.
int move_to_file(Spool *spool) {
  errno = 0;
  spool->file = platform_scratch_file(spool->beside);
  if (spool->file == nullptr) {
    int beside_error = errno_or_eio();
    spool->file = tmpfile();
    if (spool->file == nullptr) {
      spool->error = beside_error;
      return 0;
    }
  }
  // The file is written in large blocks of our own, so its stream needs no
  // buffer of its own.
  setvbuf(spool->file, nullptr, _IONBF, 0);
  flush_staging(spool);
  if (spool->memory.capacity > kScratchBlock) {
    bytebuf_release(&spool->memory);
  }
  return 1;
}

}  // namespace

Spool spool_init(const char *beside, size_t memory_limit, int use_file) {
  Spool spool;
  spool.memory = bytebuf_init();
  spool.file = nullptr;
  spool.beside = beside;
  spool.memory_limit = memory_limit;
  spool.use_file = use_file;
  spool.error = 0;
  return spool;
}

void spool_write(Spool *spool, const char *bytes, size_t length) {
  if (spool->error != 0 || length == 0) {
    return;
  }
  if (spool->file == nullptr) {
    bool fits = spool->memory.length + length <= spool->memory_limit;
    if (fits || !spool->use_file) {
      bytebuf_append(&spool->memory, bytes, length);
      return;
    }
    if (!move_to_file(spool)) {
      return;
    }
  }
  if (spool->memory.length + length > kScratchBlock) {
    flush_staging(spool);
  }
  if (length >= kScratchBlock) {
    if (spool->error == 0 && fwrite(bytes, 1, length, spool->file) != length) {
      spool->error = errno_or_eio();
    }
    return;
  }
  bytebuf_append(&spool->memory, bytes, length);
}

namespace {

// Reads the next block of at most kScratchBlock bytes of `scratch` into
// `block`, from `*offset` on, gives the storage of what it read back to the
// file system and moves `*offset` on. Returns the bytes read: 0 at the end,
// and 0 with `*error` set when the read fails.
size_t scratch_read_block(FILE *scratch, int64_t *offset, char *block,
                          int *error) {
  errno = 0;
  size_t got = fread(block, 1, kScratchBlock, scratch);
  if (ferror(scratch)) {
    *error = errno_or_eio();
    return 0;
  }
  if (got > 0) {
    platform_scratch_release(scratch, *offset, static_cast<int64_t>(got));
    *offset += static_cast<int64_t>(got);
  }
  return got;
}

// Puts the whole scratch file, from its start, into `sink`; returns 0 or
// the errno value of the read or put that failed.
int copy_scratch(FILE *scratch, SpoolSink sink) {
  char *block = static_cast<char *>(platform_xmalloc(kScratchBlock));
  int64_t offset = 0;
  int error = 0;
  size_t got;
  while ((got = scratch_read_block(scratch, &offset, block, &error)) > 0) {
    error = sink.put(sink.target, block, got);
    if (error != 0) {
      break;
    }
  }
  free(block);
  return error;
}

int put_to_file(void *target, const char *bytes, size_t length) {
  errno = 0;
  if (fwrite(bytes, 1, length, static_cast<FILE *>(target)) != length) {
    return errno_or_eio();
  }
  return 0;
}

SpoolSink start_at_once(FILE *out, void **handle) {
  *handle = nullptr;
  return spool_sink_file(out);
}

int finish_at_once(void *) {
  return 0;
}

}  // namespace

const StreamWriter kWriteAtOnce = {start_at_once, finish_at_once};

SpoolSink spool_sink_file(FILE *out) {
  return SpoolSink{put_to_file, out, nullptr};
}

int spool_drain_to(Spool *spool, SpoolSink sink) {
  if (spool->file == nullptr) {
    // Memory goes out a block at a time, as a scratch file would.
    for (size_t at = 0; spool->error == 0 && at < spool->memory.length;
         at += kScratchBlock) {
      size_t left = spool->memory.length - at;
      spool->error = sink.put(sink.target, spool->memory.data + at,
                              left < kScratchBlock ? left : kScratchBlock);
    }
    bytebuf_reset(&spool->memory);
    return spool->error == 0;
  }
  flush_staging(spool);
  if (spool->error != 0) {
    return 0;
  }
  if (fseek(spool->file, 0, SEEK_SET) != 0) {
    spool->error = errno_or_eio();
    return 0;
  }
  spool->error = copy_scratch(spool->file, sink);
  return spool->error == 0;
}

int spool_drain_out(Spool *spool, FILE *out, const StreamWriter &writer,
                    const SpoolFilter *filter) {
  void *handle = nullptr;
  SpoolSink sink = writer.start(out, &handle);
  if (filter != nullptr) {
    sink = filter->wrap(filter->state, sink);
  }
  int drained = spool_drain_to(spool, sink);
  if (drained && filter != nullptr) {
    spool->error = filter->finish(filter->state);
    drained = spool->error == 0;
  }
  const int error = writer.finish(handle);
  if (drained && error != 0) {
    spool->error = error;
    drained = 0;
  }
  return drained;
}

void spool_free(Spool *spool) {
  if (spool->file != nullptr) {
    fclose(spool->file);
    spool->file = nullptr;
  }
  bytebuf_release(&spool->memory);
}
