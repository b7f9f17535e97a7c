// SPDX-License-Identifier: MIT
// A library that the fault tests preload into the tool to see which source
// files it opens: every open of a path whose name ends in ".c", through
// open(), openat(), their 64-bit and checked forms or fopen(), adds the
// path's last name and a line end to the file SRCSEARCH_OPEN_LOG. Nothing
// else changes; without SRCSEARCH_OPEN_LOG nothing is written. Only the
// calls are seen, not their results: an open that fails is listed too.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Adds the last name of `path` to the log when it ends in ".c". Written
// with the raw system calls, so that the log's own open is not watched.
void Note(const char *path) {
  const char *log = getenv("SRCSEARCH_OPEN_LOG");
  if (log == nullptr || path == nullptr) {
    return;
  }
  size_t length = strlen(path);
  if (length < 2 || strcmp(path + length - 2, ".c") != 0) {
    return;
  }
  const char *slash = strrchr(path, '/');
  const char *name = slash != nullptr ? slash + 1 : path;
  long fd = syscall(SYS_openat, AT_FDCWD, log,
                    O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    return;
  }
  char line[4096];
  int n = snprintf(line, sizeof line, "%s\n", name);
  if (n > 0 && static_cast<size_t>(n) < sizeof line) {
    syscall(SYS_write, fd, line, static_cast<size_t>(n));
  }
  syscall(SYS_close, fd);
}

template <typename Function>
Function Next(const char *name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The mode argument is there only when the flags create a file.
mode_t ModeOf(int flags, va_list args) {
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    return static_cast<mode_t>(va_arg(args, int));
  }
  return 0;
}

}  // namespace

extern "C" {

#define SRCSEARCH_WATCH_OPEN(name)                                   \
  int name(const char *path, int flags, ...) {                       \
    va_list args;                                                    \
    va_start(args, flags);                                           \
    mode_t mode = ModeOf(flags, args);                               \
    va_end(args);                                                    \
    Note(path);                                                      \
    static auto next = Next<int (*)(const char *, int, ...)>(#name); \
    return next(path, flags, mode);                                  \
  }

#define SRCSEARCH_WATCH_OPENAT(name)                                      \
  int name(int dir, const char *path, int flags, ...) {                   \
    va_list args;                                                         \
    va_start(args, flags);                                                \
    mode_t mode = ModeOf(flags, args);                                    \
    va_end(args);                                                         \
    Note(path);                                                           \
    static auto next = Next<int (*)(int, const char *, int, ...)>(#name); \
    return next(dir, path, flags, mode);                                  \
  }

SRCSEARCH_WATCH_OPEN(open)
SRCSEARCH_WATCH_OPEN(open64)
SRCSEARCH_WATCH_OPENAT(openat)
SRCSEARCH_WATCH_OPENAT(openat64)

int __open_2(const char *path, int flags) {
  Note(path);
  static auto next = Next<int (*)(const char *, int)>("__open_2");
  return next(path, flags);
}

int __open64_2(const char *path, int flags) {
  Note(path);
  static auto next = Next<int (*)(const char *, int)>("__open64_2");
  return next(path, flags);
}

int __openat_2(int dir, const char *path, int flags) {
  Note(path);
  static auto next = Next<int (*)(int, const char *, int)>("__openat_2");
  return next(dir, path, flags);
}

int __openat64_2(int dir, const char *path, int flags) {
  Note(path);
  static auto next = Next<int (*)(int, const char *, int)>("__openat64_2");
  return next(dir, path, flags);
}

FILE *fopen(const char *path, const char *mode) {
  Note(path);
  static auto next = Next<FILE *(*)(const char *, const char *)>("fopen");
  return next(path, mode);
}

FILE *fopen64(const char *path, const char *mode) {
  Note(path);
  static auto next = Next<FILE *(*)(const char *, const char *)>("fopen64");
  return next(path, mode);
}

}  // extern "C"
