// SPDX-License-Identifier: MIT
// A library that the fault tests preload into the tool to see which source
// files it opens: every open of a path whose name ends in ".c", through
// open(), openat(), their 64-bit and checked forms or fopen(), adds the
// path's last name and a line end to the file SRCSEARCH_OPEN_LOG. An open
// through /proc/self/fd/N, or of N relative to that directory opened,
// counts as an open of the file that N names, and is listed by that file's
// name; an open with O_PATH, which opens no file
// for reading or writing and runs no device's open, is not listed. Nothing
// else changes; without SRCSEARCH_OPEN_LOG nothing is written. Only the
// calls are seen, not their results: an open that fails is listed too.
//
// With SRCSEARCH_SWAP_NAME set, the first open of a path whose last name it
// is, whatever its flags, first puts something else in the file's place:
// with SRCSEARCH_SWAP_TO=fifo a FIFO, with SRCSEARCH_SWAP_TO=device the
// character device of /dev/null (only root may make one); so a test sees
// what the tool does with a name that changed after it was listed. The
// file SRCSEARCH_SWAP_LOG then gets the line "swapped", or "swap failed".
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/shim_util.h"

namespace {

std::atomic<int> g_swapped{0};

// Appends `line` to the file `log`, with the raw system calls, so that the
// log's own open is not watched.
void AppendLine(const char *log, const char *line) {
  long fd = syscall(SYS_openat, AT_FDCWD, log,
                    O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    return;
  }
  syscall(SYS_write, fd, line, strlen(line));
  syscall(SYS_close, fd);
}

// Puts a FIFO or a device in the place of `path` (relative to `dir`) on the
// first open of the name SRCSEARCH_SWAP_NAME.
void SwapIfDue(int dir, const char *path) {
  const char *name = getenv("SRCSEARCH_SWAP_NAME");
  if (name == nullptr || path == nullptr || strcmp(LastName(path), name) != 0 ||
      g_swapped.exchange(1) != 0) {
    return;
  }
  const char *to = getenv("SRCSEARCH_SWAP_TO");
  bool made = false;
  if (to != nullptr && unlinkat(dir, path, 0) == 0) {
    if (strcmp(to, "fifo") == 0) {
      made = mkfifoat(dir, path, 0600) == 0;
    } else if (strcmp(to, "device") == 0) {
      made = mknodat(dir, path, S_IFCHR | 0600, makedev(1, 3)) == 0;
    }
  }
  const char *log = getenv("SRCSEARCH_SWAP_LOG");
  if (log != nullptr) {
    AppendLine(log, made ? "swapped\n" : "swap failed\n");
  }
}

// Whether the descriptor `dir` is the process's directory of descriptors,
// /proc/PID/fd.
bool IsFdDirectory(int dir) {
  char target[4096];
  const size_t got = DescriptorPath(dir, target, sizeof target);
  return got > 3 && strncmp(target, "/proc/", 6) == 0 &&
         strcmp(target + got - 3, "/fd") == 0;
}

// Adds the last name of `path` (relative to `dir`) to the log when it ends
// in ".c"; a path in /proc/self/fd stands for the file it links to.
void Note(int dir, const char *path) {
  const char *log = getenv("SRCSEARCH_OPEN_LOG");
  if (log == nullptr || path == nullptr) {
    return;
  }
  char target[4096];
  static const char kFdLinks[] = "/proc/self/fd/";
  char in_fd_directory[64];
  if (dir != AT_FDCWD && path[0] != '/' && IsFdDirectory(dir)) {
    snprintf(in_fd_directory, sizeof in_fd_directory, "%s%s", kFdLinks, path);
    path = in_fd_directory;
  }
  if (strncmp(path, kFdLinks, sizeof kFdLinks - 1) == 0) {
    ssize_t got = readlink(path, target, sizeof target - 1);
    if (got <= 0) {
      return;
    }
    target[got] = '\0';
    path = target;
  }
  size_t length = strlen(path);
  if (length < 2 || strcmp(path + length - 2, ".c") != 0) {
    return;
  }
  char line[4096];
  int n = snprintf(line, sizeof line, "%s\n", LastName(path));
  if (n > 0 && static_cast<size_t>(n) < sizeof line) {
    AppendLine(log, line);
  }
}

// Notes an open of `path` with `flags` (relative to `dir`), after a swap
// that is due.
void Watch(int dir, const char *path, int flags) {
  SwapIfDue(dir, path);
  if ((flags & O_PATH) == 0) {
    Note(dir, path);
  }
}

}  // namespace

extern "C" {

#define SRCSEARCH_WATCH_OPEN(name)                                   \
  int name(const char *path, int flags, ...) {                       \
    va_list args;                                                    \
    va_start(args, flags);                                           \
    mode_t mode = ModeOf(flags, args);                               \
    va_end(args);                                                    \
    Watch(AT_FDCWD, path, flags);                                    \
    static auto next = Next<int (*)(const char *, int, ...)>(#name); \
    return next(path, flags, mode);                                  \
  }

#define SRCSEARCH_WATCH_OPENAT(name)                                      \
  int name(int dir, const char *path, int flags, ...) {                   \
    va_list args;                                                         \
    va_start(args, flags);                                                \
    mode_t mode = ModeOf(flags, args);                                    \
    va_end(args);                                                         \
    Watch(dir, path, flags);                                              \
    static auto next = Next<int (*)(int, const char *, int, ...)>(#name); \
    return next(dir, path, flags, mode);                                  \
  }

SRCSEARCH_WATCH_OPEN(open)
SRCSEARCH_WATCH_OPEN(open64)
SRCSEARCH_WATCH_OPENAT(openat)
SRCSEARCH_WATCH_OPENAT(openat64)

int __open_2(const char *path, int flags) {
  Watch(AT_FDCWD, path, flags);
  static auto next = Next<int (*)(const char *, int)>("__open_2");
  return next(path, flags);
}

int __open64_2(const char *path, int flags) {
  Watch(AT_FDCWD, path, flags);
  static auto next = Next<int (*)(const char *, int)>("__open64_2");
  return next(path, flags);
}

int __openat_2(int dir, const char *path, int flags) {
  Watch(dir, path, flags);
  static auto next = Next<int (*)(int, const char *, int)>("__openat_2");
  return next(dir, path, flags);
}

int __openat64_2(int dir, const char *path, int flags) {
  Watch(dir, path, flags);
  static auto next = Next<int (*)(int, const char *, int)>("__openat64_2");
  return next(dir, path, flags);
}

FILE *fopen(const char *path, const char *mode) {
  Watch(AT_FDCWD, path, 0);
  static auto next = Next<FILE *(*)(const char *, const char *)>("fopen");
  return next(path, mode);
}

FILE *fopen64(const char *path, const char *mode) {
  Watch(AT_FDCWD, path, 0);
  static auto next = Next<FILE *(*)(const char *, const char *)>("fopen64");
  return next(path, mode);
}

}  // extern "C"
