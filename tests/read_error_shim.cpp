// SPDX-License-Identifier: MIT
// A library that the fault tests preload into the tool to stand in for a
// disk that fails to read. SRCSEARCH_EIO_READ_PATH names a file whose reads
// fail with EIO: those that reach byte SRCSEARCH_EIO_READ_FROM or beyond
// (0 when unset), which first give the bytes before it; or, with
// SRCSEARCH_EIO_REREAD set, only those that start before the end of an
// earlier read of the file, as when bytes read once are read again. The
// reads looked at are read(), pread() and preadv2() in their 64-bit forms.
// SRCSEARCH_EIO_OPEN_NAME names a file (its last name) whose every open
// through open() or openat() fails with EIO. Without these nothing changes.
// Linux and glibc only.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "tests/shim_util.h"

namespace {

TargetFile g_target = {"SRCSEARCH_EIO_READ_PATH"};  // the failing file
std::atomic<long long> g_furthest{0};  // the end of the furthest read

// Whether `fd` is open on the file whose reads fail.
bool IsTarget(int fd) {
  return IsTarget(&g_target, fd);
}

// How many of the `count` bytes at `offset` of the target may be read: all
// of them, fewer when the failing bytes start inside them, or -1 when the
// read fails at once.
long long Readable(off_t offset, size_t count) {
  if (getenv("SRCSEARCH_EIO_REREAD") != nullptr) {
    return offset < g_furthest.load() ? -1 : static_cast<long long>(count);
  }
  const char *from_text = getenv("SRCSEARCH_EIO_READ_FROM");
  const long long from = from_text != nullptr ? atoll(from_text) : 0;
  if (offset >= from) {
    return -1;
  }
  const long long before = from - offset;
  return before < static_cast<long long>(count) ? before
                                                : static_cast<long long>(count);
}

void NoteRead(off_t offset, ssize_t got) {
  if (got <= 0) {
    return;
  }
  const long long end = static_cast<long long>(offset) + got;
  long long furthest = g_furthest.load();
  while (end > furthest && !g_furthest.compare_exchange_weak(furthest, end)) {
  }
}

// Whether the last name of `path` is SRCSEARCH_EIO_OPEN_NAME.
bool OpenFails(const char *path) {
  const char *name = getenv("SRCSEARCH_EIO_OPEN_NAME");
  if (name == nullptr || path == nullptr) {
    return false;
  }
  return strcmp(LastName(path), name) == 0;
}

}  // namespace

extern "C" {

ssize_t pread(int fd, void *buffer, size_t count, off_t offset) {
  static auto next = Next<ssize_t (*)(int, void *, size_t, off_t)>("pread");
  if (!IsTarget(fd)) {
    return next(fd, buffer, count, offset);
  }
  const long long readable = Readable(offset, count);
  if (readable < 0) {
    errno = EIO;
    return -1;
  }
  ssize_t got = next(fd, buffer, static_cast<size_t>(readable), offset);
  NoteRead(offset, got);
  return got;
}

ssize_t pread64(int fd, void *buffer, size_t count, off64_t offset) {
  return pread(fd, buffer, count, static_cast<off_t>(offset));
}

ssize_t read(int fd, void *buffer, size_t count) {
  static auto next = Next<ssize_t (*)(int, void *, size_t)>("read");
  if (!IsTarget(fd)) {
    return next(fd, buffer, count);
  }
  const off_t offset = lseek(fd, 0, SEEK_CUR);
  const long long readable = Readable(offset < 0 ? 0 : offset, count);
  if (readable < 0) {
    errno = EIO;
    return -1;
  }
  ssize_t got = next(fd, buffer, static_cast<size_t>(readable));
  NoteRead(offset, got);
  return got;
}

ssize_t __read_chk(int fd, void *buffer, size_t count, size_t size) {
  (void)size;
  return read(fd, buffer, count);
}

// A read that may be asked to take only what is in memory (RWF_NOWAIT).
ssize_t preadv2(int fd, const struct iovec *pieces, int count, off_t offset,
                int flags) {
  static auto next =
      Next<ssize_t (*)(int, const struct iovec *, int, off_t, int)>("preadv2");
  if (!IsTarget(fd) || count <= 0) {
    return next(fd, pieces, count, offset, flags);
  }
  const long long readable = Readable(offset, pieces[0].iov_len);
  if (readable < 0) {
    errno = EIO;
    return -1;
  }
  struct iovec first = {pieces[0].iov_base, static_cast<size_t>(readable)};
  ssize_t got = next(fd, &first, 1, offset, flags);
  NoteRead(offset, got);
  return got;
}

ssize_t preadv64v2(int fd, const struct iovec *pieces, int count,
                   off64_t offset, int flags) {
  return preadv2(fd, pieces, count, static_cast<off_t>(offset), flags);
}

#define SRCSEARCH_FAIL_OPEN(name)                                    \
  int name(const char *path, int flags, ...) {                       \
    va_list args;                                                    \
    va_start(args, flags);                                           \
    mode_t mode = ModeOf(flags, args);                               \
    va_end(args);                                                    \
    if (OpenFails(path)) {                                           \
      errno = EIO;                                                   \
      return -1;                                                     \
    }                                                                \
    static auto next = Next<int (*)(const char *, int, ...)>(#name); \
    return next(path, flags, mode);                                  \
  }

#define SRCSEARCH_FAIL_OPENAT(name)                                       \
  int name(int dir, const char *path, int flags, ...) {                   \
    va_list args;                                                         \
    va_start(args, flags);                                                \
    mode_t mode = ModeOf(flags, args);                                    \
    va_end(args);                                                         \
    if (OpenFails(path)) {                                                \
      errno = EIO;                                                        \
      return -1;                                                          \
    }                                                                     \
    static auto next = Next<int (*)(int, const char *, int, ...)>(#name); \
    return next(dir, path, flags, mode);                                  \
  }

SRCSEARCH_FAIL_OPEN(open)
SRCSEARCH_FAIL_OPEN(open64)
SRCSEARCH_FAIL_OPENAT(openat)
SRCSEARCH_FAIL_OPENAT(openat64)

int __open_2(const char *path, int flags) {
  return open(path, flags);
}

int __open64_2(const char *path, int flags) {
  return open64(path, flags);
}

int __openat_2(int dir, const char *path, int flags) {
  return openat(dir, path, flags);
}

int __openat64_2(int dir, const char *path, int flags) {
  return openat64(dir, path, flags);
}

}  // extern "C"
