// SPDX-License-Identifier: MIT
// Everything that differs between operating systems that the libraries
// need, behind one small interface: the path separator, text-mode writing
// and directory enumeration. The services only the tool uses are in
// platform/tool_io.h, which is not installed. No other folder includes an
// operating-system header.
#ifndef SRCSEARCH_PLATFORM_PLATFORM_H_
#define SRCSEARCH_PLATFORM_PLATFORM_H_

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// The constants are constexpr in C++ and static const in C.
#ifdef _WIN32
#ifdef __cplusplus
constexpr char kPathSeparator = '\\';
// fopen() mode that writes the platform's text line end (CR LF here).
constexpr const char *kTextWriteMode = "wt";
#else
static const char kPathSeparator = '\\';
static const char *const kTextWriteMode = "wt";
#endif
#else
#ifdef __cplusplus
constexpr char kPathSeparator = '/';
constexpr const char *kTextWriteMode = "w";
#else
static const char kPathSeparator = '/';
static const char *const kTextWriteMode = "w";
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

// ---- Directory enumeration ------------------------------------------------
// Shaped like the three Windows calls: find_first opens a listing from a
// pattern "dir<sep>*.*" and delivers the first entry, find_next the next
// ones, find_close ends the listing. Entries come in the platform's own
// order, "." and ".." included where the platform lists them.

// One directory entry. `name` belongs to the listing and stays valid until
// the next find_next() or find_close() on it.
typedef struct PlatformDirEntry {
  const char *name;  // the entry's name, NUL-terminated
  int is_directory;  // 1 for a directory; a symbolic link never is one
} PlatformDirEntry;

typedef struct PlatformDir PlatformDir;  // an open listing; opaque

// Opens the listing that `pattern` names (a directory path, the separator
// and "*.*") and fills `entry` with its first entry. Returns null, and
// leaves `entry` unspecified, when nothing can be listed: the directory is
// missing, is no directory, cannot be read, or the process is out of file
// handles. Close a non-null result with platform_find_close().
PlatformDir *platform_find_first(const char *pattern, PlatformDirEntry *entry);

// Fills `entry` with the next entry and returns 1, or returns 0 when no entry
// is left or the listing fails.
int platform_find_next(PlatformDir *dir, PlatformDirEntry *entry);

// Ends the listing and releases it. `dir` is not used again.
void platform_find_close(PlatformDir *dir);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // SRCSEARCH_PLATFORM_PLATFORM_H_
