// SPDX-License-Identifier: MIT
// Locking a stdio stream. Locked byte-at-a-time reading, for the libraries'
// own readers: lock the stream once, take bytes with the unlocked reader,
// which takes them straight from the stream's buffer (a compare and an
// increment each; the system is asked for more only when the buffer runs
// dry), and unlock. And the last flush of a process that is about to end.
// Built into the libraries and the tool, never installed: the functions are
// inline so that the byte reader stays as cheap as the system's own macro.
#ifndef SRCSEARCH_PLATFORM_STREAM_LOCK_H_
#define SRCSEARCH_PLATFORM_STREAM_LOCK_H_

#include <cstdio>

// Takes the lock of `file`, waiting while another thread holds it. The
// thread that holds it may take it again; each lock needs its unlock.
static inline void platform_lock_stream(FILE *file) {
#ifdef _WIN32
  _lock_file(file);
#else
  flockfile(file);
#endif
}

// Gives back one lock of `file` taken by platform_lock_stream().
static inline void platform_unlock_stream(FILE *file) {
#ifdef _WIN32
  _unlock_file(file);
#else
  funlockfile(file);
#endif
}

// Returns the next byte of `file` as an unsigned char converted to int, or
// EOF, as getc() does, but without locking: the caller holds the lock.
static inline int platform_getc_unlocked(FILE *file) {
#ifdef _WIN32
  return _getc_nolock(file);
#else
  return getc_unlocked(file);
#endif
}

// Flushes `file` while holding its lock, and keeps the lock for good: for a
// process that ends next with exit(). Other threads may be writing the
// stream; exit() flushes it without taking its lock, so it could write
// again the bytes that a thread is flushing at that moment. Taking the lock
// waits for any such write to end, and keeping it keeps every later one
// out. Errors of the flush are ignored. This function can't fail.
static inline void platform_flush_and_keep_locked(FILE *file) {
  platform_lock_stream(file);
  fflush(file);
}

#endif  // SRCSEARCH_PLATFORM_STREAM_LOCK_H_
