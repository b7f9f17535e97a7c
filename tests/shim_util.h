// SPDX-License-Identifier: MIT
// What the libraries that the fault tests preload into the tool share: the
// next definition of a call a shim stands in for, the mode argument of an
// open, the path a descriptor is open on, a path's last name, and the one
// file a shim acts on, named by an environment variable. Header-only, in an
// anonymous namespace: each shim is a shared object of its own, and none of
// this may become a symbol that one shim's load lends to another's. Linux
// and glibc only; define _GNU_SOURCE before any include.
#ifndef SRCSEARCH_TESTS_SHIM_UTIL_H_
#define SRCSEARCH_TESTS_SHIM_UTIL_H_

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Returns the definition of `name` that the shim's own one hides: the C
// library's, or the next preloaded library's.
template <typename Function>
Function Next(const char *name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Returns the mode argument of an open with `flags`, read from `args`: it is
// there only when the flags create a file, and 0 otherwise.
inline mode_t ModeOf(int flags, va_list args) {
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    return static_cast<mode_t>(va_arg(args, int));
  }
  return 0;
}

// Returns the last name of `path`: what follows its last '/'.
inline const char *LastName(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// Puts the path that the descriptor `fd` is open on (its link in
// /proc/self/fd) into `path`, of `size` bytes, and returns its length; 0
// when there is none or it cannot be read.
inline size_t DescriptorPath(int fd, char *path, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t length = readlink(link, path, size - 1);
  if (length <= 0) {
    return 0;
  }
  path[length] = '\0';
  return static_cast<size_t>(length);
}

// The states of a TargetFile.
constexpr int kTargetUnread = 0;  // the environment is not looked at yet
constexpr int kTargetArmed = 1;   // the file is known; the shim acts on it
constexpr int kTargetOff = 2;     // no file, or the shim is done with it

// The one file a shim acts on: the file the environment variable `variable`
// names when the shim is first called, known by its device and inode so
// that any path or descriptor to it counts.
struct TargetFile {
  const char *variable;                   // names the file's path
  std::atomic<int> state{kTargetUnread};  // one of kTarget*
  dev_t device = 0;                       // the file's device, once armed
  ino_t inode = 0;                        // the file's inode, once armed
};

// Arms `target` on the first call when its variable names a file; returns
// whether it is armed. A shim may turn it off later (state kTargetOff).
inline bool Armed(TargetFile *target) {
  int state = target->state.load();
  if (state == kTargetUnread) {
    const char *path = getenv(target->variable);
    struct stat info;
    int next = kTargetOff;
    if (path != nullptr && stat(path, &info) == 0) {
      target->device = info.st_dev;
      target->inode = info.st_ino;
      next = kTargetArmed;
    }
    target->state.compare_exchange_strong(state, next);
    state = target->state.load();
  }
  return state == kTargetArmed;
}

// Whether `fd` is open on the file of `target`, which is armed.
inline bool IsTarget(TargetFile *target, int fd) {
  if (fd < 0 || !Armed(target)) {
    return false;
  }
  struct stat info;
  return fstat(fd, &info) == 0 && info.st_dev == target->device &&
         info.st_ino == target->inode;
}

}  // namespace

#endif  // SRCSEARCH_TESTS_SHIM_UTIL_H_
