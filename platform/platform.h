// SPDX-License-Identifier: MIT
// Everything that differs between operating systems that the libraries
// need, behind one small interface: the path separator and the joining of
// paths, text-mode writing and directory enumeration. The services only the
// tool uses are in platform/tool_io.h, which is not installed. No other folder
// includes an operating-system header.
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

// ---- Joining paths ---------------------------------------------------------
// A directory path and a name (a file's name, a path below the directory,
// a pattern) make one path with one separator between them, where the
// directory does not end in one already. Written into room the caller
// holds, so that a growing buffer or a block of its own serves alike.

// How platform_path_join() joins, ORed together; 0 for neither.
enum {
  // An empty directory is the current one: the name alone is the path.
  // Without it an empty directory is the top of the file system, and the
  // separator comes first.
  PLATFORM_JOIN_EMPTY_IS_HERE = 1,
  // '/' counts as a separator too, at the directory's end and the name's
  // start, where kPathSeparator is '\\' (Windows). Where it is '/' nothing
  // changes.
  PLATFORM_JOIN_EITHER_SEPARATOR = 2
};

// The bytes that platform_path_join() needs at `out` for a directory of
// `dir_length` bytes and a name of `name_length`: both, a separator and the
// terminator. A size that overflows ends the process (platform_size_add()).
size_t platform_path_join_room(size_t dir_length, size_t name_length);

// Writes at `out` the path of `name` (`name_length` bytes) in the
// directory `dir` (`dir_length` bytes), NUL-terminated, and returns its
// length without the terminator:
//   - the directory ends in a separator and the name starts with one: the
//     directory, then the name without its first separator;
//   - one of the two has a separator there: the directory, then the name;
//   - neither: the directory, kPathSeparator, then the name; but for an
//     empty directory with PLATFORM_JOIN_EMPTY_IS_HERE, the name alone.
// An empty directory ends in no separator. Only kPathSeparator is a
// separator unless `flags` has PLATFORM_JOIN_EITHER_SEPARATOR. `out` holds
// platform_path_join_room(dir_length, name_length) bytes; it may be `dir`
// itself (the directory in place at the start of the room), otherwise
// neither `dir` nor `name` lies in it. This function can't fail.
size_t platform_path_join(char *out, const char *dir, size_t dir_length,
                          const char *name, size_t name_length, unsigned flags);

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
