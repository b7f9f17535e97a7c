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

int scratch_copy_in_turn(FILE *scratch, FILE *out) {
  char *block = static_cast<char *>(platform_xmalloc(kScratchBlock));
  int64_t offset = 0;
  int error = 0;
  size_t got;
  while ((got = scratch_read_block(scratch, &offset, block, &error)) > 0) {
    errno = 0;
    if (fwrite(block, 1, got, out) != got) {
      error = errno_or_eio();
      break;
    }
  }
  free(block);
  return error;
}

int spool_drain_to(Spool *spool, FILE *out, ScratchCopy copy) {
  if (spool->file == nullptr) {
    if (spool->memory.length > 0) {
      fwrite(spool->memory.data, 1, spool->memory.length, out);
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
  spool->error = copy(spool->file, out);
  return spool->error == 0;
}

void spool_free(Spool *spool) {
  if (spool->file != nullptr) {
    fclose(spool->file);
    spool->file = nullptr;
  }
  bytebuf_release(&spool->memory);
}
