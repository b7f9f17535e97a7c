// SPDX-License-Identifier: MIT
// Locked byte-at-a-time reading of a stdio stream, for the libraries' own
// readers: lock the stream once, take bytes with the unlocked reader, which
// takes them straight from the stream's buffer (a compare and an increment
// each; the system is asked for more only when the buffer runs dry), and
// unlock. Built into the libraries only, never installed: the functions are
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

#endif  // SRCSEARCH_PLATFORM_STREAM_LOCK_H_
