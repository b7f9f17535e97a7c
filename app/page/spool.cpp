// SPDX-License-Identifier: MIT
#include "app/page/spool.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/alloc.h"
#include "platform/tool_io.h"

namespace {

int errno_or_eio(void) {
  return errno != 0 ? errno : EIO;
}

// Writes the `length` oldest bytes of the ring to the file.
void write_oldest(Spool *spool, size_t length) {
  while (length > 0 && spool->error == 0) {
    size_t piece = spool->ring_size - spool->oldest;
    piece = piece < length ? piece : length;
    if (fwrite(spool->memory.data + spool->oldest, 1, piece, spool->file) !=
        piece) {
      spool->error = errno_or_eio();
      return;
    }
    spool->oldest = (spool->oldest + piece) % spool->ring_size;
    spool->memory.length -= piece;
    length -= piece;
  }
}

// Copies `length` bytes after the ring's newest, which has room for them.
void add_newest(Spool *spool, const char *bytes, size_t length) {
  size_t at = (spool->oldest + spool->memory.length) % spool->ring_size;
  while (length > 0) {
    size_t piece = spool->ring_size - at;
    piece = piece < length ? piece : length;
    memcpy(spool->memory.data + at, bytes, piece);
    spool->memory.length += piece;
    bytes += piece;
    length -= piece;
    at = 0;
  }
}

// Makes the spool's scratch file: beside the report, where the page's own
// disk has room for it, else in the system's temporary directory. Memory
// becomes the ring, holding what it held. Returns 0, with `error` set, when
// neither file can be made.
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
  spool->ring_size =
      spool->memory_limit > kScratchBlock ? spool->memory_limit : kScratchBlock;
  // Exactly the ring's bytes: a buffer's own growth could double them.
  if (spool->memory.capacity < spool->ring_size) {
    spool->memory.data = static_cast<char *>(
        platform_xrealloc(spool->memory.data, spool->ring_size));
    spool->memory.capacity = spool->ring_size;
  }
  spool->oldest = 0;
  return 1;
}

}  // namespace

Spool spool_init(const char *beside, size_t memory_limit, int use_file) {
  Spool spool;
  spool.memory = bytebuf_init();
  spool.file = nullptr;
  spool.beside = beside;
  spool.memory_limit = memory_limit;
  spool.ring_size = 0;
  spool.oldest = 0;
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
  // The oldest bytes go to the file a block at a time, as the new ones
  // need their room.
  while (length > 0 && spool->error == 0) {
    size_t room = spool->ring_size - spool->memory.length;
    if (room == 0) {
      write_oldest(spool, spool->memory.length < kScratchBlock
                              ? spool->memory.length
                              : kScratchBlock);
      continue;
    }
    size_t piece = room < length ? room : length;
    add_newest(spool, bytes, piece);
    bytes += piece;
    length -= piece;
  }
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

namespace {

// Puts the `length` bytes from `data` into `sink` a block at a time, as a
// scratch file would go; returns 0 or the errno value of the put that
// failed.
int put_blocks(const char *data, size_t length, SpoolSink sink) {
  int error = 0;
  for (size_t at = 0; error == 0 && at < length; at += kScratchBlock) {
    size_t left = length - at;
    error = sink.put(sink.target, data + at,
                     left < kScratchBlock ? left : kScratchBlock);
  }
  return error;
}

}  // namespace

int spool_drain_to(Spool *spool, SpoolSink sink) {
  if (spool->error != 0) {
    return 0;
  }
  if (spool->file == nullptr) {
    spool->error = put_blocks(spool->memory.data, spool->memory.length, sink);
    bytebuf_release(&spool->memory);
    return spool->error == 0;
  }
  if (fseek(spool->file, 0, SEEK_SET) != 0) {
    spool->error = errno_or_eio();
    return 0;
  }
  spool->error = copy_scratch(spool->file, sink);
  // Then the ring, oldest first: up to its end, then from its start.
  const size_t first = spool->ring_size - spool->oldest < spool->memory.length
                           ? spool->ring_size - spool->oldest
                           : spool->memory.length;
  if (spool->error == 0) {
    spool->error = put_blocks(spool->memory.data + spool->oldest, first, sink);
  }
  if (spool->error == 0) {
    spool->error =
        put_blocks(spool->memory.data, spool->memory.length - first, sink);
  }
  bytebuf_release(&spool->memory);
  spool->oldest = 0;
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
