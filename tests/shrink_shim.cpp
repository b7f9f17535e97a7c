// SPDX-License-Identifier: MIT
// A library that the fault tests preload into the tool to make one file
// shrink while the tool reads it. SRCSEARCH_SHRINK_PATH names the file,
// SRCSEARCH_SHRINK_TO gives the size it is cut to, and SRCSEARCH_SHRINK_LOG
// names a file that gets one line when the cut has happened, so that a test
// knows the cut took place. The cut comes right after the first bytes of
// the file have reached the tool, whichever way it reads them: read(),
// pread() and preadv2(), the stdio refills and byte readers, or a memory
// mapping (whose pages past the new end then fault when touched). Before the
// cut, a read() of the file gives at most kChunk bytes, so that a reader asking
// for the whole file at once gets a short read and has to come back for the
// rest, which by then is gone. Without SRCSEARCH_SHRINK_PATH nothing changes.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/shim_util.h"

namespace {

constexpr size_t kChunk = 4096;

// The file to cut; off once it is cut.
TargetFile g_target = {"SRCSEARCH_SHRINK_PATH"};

// Whether `fd` is open on the file to cut, while it is not cut yet.
bool IsTarget(int fd) {
  return IsTarget(&g_target, fd);
}

// Cuts the file once; `how` names the call that delivered its first bytes.
void Cut(const char *how) {
  int armed = kTargetArmed;
  if (!g_target.state.compare_exchange_strong(armed, kTargetOff)) {
    return;
  }
  const char *path = getenv("SRCSEARCH_SHRINK_PATH");
  const char *to = getenv("SRCSEARCH_SHRINK_TO");
  const off_t size = to != nullptr ? static_cast<off_t>(atoll(to)) : 0;
  if (truncate(path, size) != 0) {
    return;
  }
  const char *log = getenv("SRCSEARCH_SHRINK_LOG");
  if (log != nullptr) {
    int fd = open(log, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
      char line[128];
      int n = snprintf(line, sizeof line, "cut after %s\n", how);
      if (n > 0 && write(fd, line, static_cast<size_t>(n)) < 0) {
        n = 0;
      }
      close(fd);
    }
  }
}

// Cuts the file when `stream` reads it; `how` names the call.
void CutIfTarget(FILE *stream, const char *how) {
  if (stream != nullptr && IsTarget(fileno(stream))) {
    Cut(how);
  }
}

}  // namespace

extern "C" {

ssize_t read(int fd, void *buffer, size_t count) {
  static auto next = Next<ssize_t (*)(int, void *, size_t)>("read");
  const bool target = IsTarget(fd);
  ssize_t got = next(fd, buffer, target && count > kChunk ? kChunk : count);
  if (target && got > 0) {
    Cut("read");
  }
  return got;
}

ssize_t __read_chk(int fd, void *buffer, size_t count, size_t size) {
  (void)size;
  return read(fd, buffer, count);
}

ssize_t pread(int fd, void *buffer, size_t count, off_t offset) {
  static auto next = Next<ssize_t (*)(int, void *, size_t, off_t)>("pread");
  const bool target = IsTarget(fd);
  ssize_t got =
      next(fd, buffer, target && count > kChunk ? kChunk : count, offset);
  if (target && got > 0) {
    Cut("pread");
  }
  return got;
}

ssize_t pread64(int fd, void *buffer, size_t count, off64_t offset) {
  return pread(fd, buffer, count, static_cast<off_t>(offset));
}

// A read that may be asked to take only what is in memory (RWF_NOWAIT).
ssize_t preadv2(int fd, const struct iovec *pieces, int count, off_t offset,
                int flags) {
  static auto next =
      Next<ssize_t (*)(int, const struct iovec *, int, off_t, int)>("preadv2");
  const bool target = IsTarget(fd);
  struct iovec first = count > 0 ? pieces[0] : iovec{nullptr, 0};
  if (target && first.iov_len > kChunk) {
    first.iov_len = kChunk;
    pieces = &first;
    count = 1;
  }
  ssize_t got = next(fd, pieces, count, offset, flags);
  if (target && got > 0) {
    Cut("preadv2");
  }
  return got;
}

ssize_t preadv64v2(int fd, const struct iovec *pieces, int count,
                   off64_t offset, int flags) {
  return preadv2(fd, pieces, count, static_cast<off_t>(offset), flags);
}

void *mmap(void *address, size_t length, int protection, int flags, int fd,
           off_t offset) {
  static auto next =
      Next<void *(*)(void *, size_t, int, int, int, off_t)>("mmap");
  void *mapped = next(address, length, protection, flags, fd, offset);
  if (mapped != MAP_FAILED && IsTarget(fd)) {
    Cut("mmap");
  }
  return mapped;
}

void *mmap64(void *address, size_t length, int protection, int flags, int fd,
             off64_t offset) {
  return mmap(address, length, protection, flags, fd,
              static_cast<off_t>(offset));
}

// The stdio readers: glibc's own refills call read() inside the library,
// where a preloaded read() is never seen, so the entry points are caught.
int __uflow(FILE *stream) {
  static auto next = Next<int (*)(FILE *)>("__uflow");
  int c = next(stream);
  CutIfTarget(stream, "__uflow");
  return c;
}

int __underflow(FILE *stream) {
  static auto next = Next<int (*)(FILE *)>("__underflow");
  int c = next(stream);
  CutIfTarget(stream, "__underflow");
  return c;
}

int getc_unlocked(FILE *stream) {
  static auto next = Next<int (*)(FILE *)>("getc_unlocked");
  int c = next(stream);
  CutIfTarget(stream, "getc_unlocked");
  return c;
}

int fgetc_unlocked(FILE *stream) {
  static auto next = Next<int (*)(FILE *)>("fgetc_unlocked");
  int c = next(stream);
  CutIfTarget(stream, "fgetc_unlocked");
  return c;
}

int getc(FILE *stream) {
  static auto next = Next<int (*)(FILE *)>("getc");
  int c = next(stream);
  CutIfTarget(stream, "getc");
  return c;
}

int fgetc(FILE *stream) {
  static auto next = Next<int (*)(FILE *)>("fgetc");
  int c = next(stream);
  CutIfTarget(stream, "fgetc");
  return c;
}

// A block read may take the whole file in one call, so the file is cut
// before it: a reader that measured the file first then gets less than it
// measured.
size_t fread(void *buffer, size_t size, size_t count, FILE *stream) {
  static auto next = Next<size_t (*)(void *, size_t, size_t, FILE *)>("fread");
  CutIfTarget(stream, "a measure, before fread");
  return next(buffer, size, count, stream);
}

size_t fread_unlocked(void *buffer, size_t size, size_t count, FILE *stream) {
  static auto next =
      Next<size_t (*)(void *, size_t, size_t, FILE *)>("fread_unlocked");
  CutIfTarget(stream, "a measure, before fread_unlocked");
  return next(buffer, size, count, stream);
}

}  // extern "C"
