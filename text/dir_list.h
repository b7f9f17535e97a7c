// SPDX-License-Identifier: MIT
// Listing the entries of one directory through a callback, without
// descending. Child paths are the directory path, exactly one separator and
// the entry name (a path that already ends in the separator gets none
// added; the empty path gives "<sep>name", the top directory of the current
// drive or file system). They belong to the listing and are valid only
// during the callback. Entries come in the platform's own order, unsorted.
#ifndef SRCSEARCH_TEXT_DIR_LIST_H_
#define SRCSEARCH_TEXT_DIR_LIST_H_

#ifdef __cplusplus
extern "C" {
#endif

// Called with a child path (borrowed for the call) and the caller's user
// value, handed through unchanged.
typedef void (*EntryCallback)(const char *path, void *user);

// Calls `callback` for every entry of `dir` that is not a directory (hidden,
// read-only and special files and symbolic links included). A path that
// cannot be listed (missing, not a directory, unreadable, or no file handle
// left) gives no call and no message. The listing stays open while the
// callbacks run; a callback may list other directories.
void for_each_file(const char *dir, EntryCallback callback, void *user);

// Calls `callback` for every subdirectory of `dir` except "." and ".."
// (other names that start with a dot are passed), in listing order. A
// symbolic link, or a junction on Windows, is never a subdirectory, so no
// walk built on this loops. Failures as for_each_file(). The whole listing
// is read and closed before the first call, so a walk built on this holds
// one open listing at a time, whatever its depth; the names wait in one
// block meanwhile.
void for_each_subdir(const char *dir, EntryCallback callback, void *user);

// Gives what for_each_file() and then for_each_subdir() give on an unchanged
// `dir`, from one listing instead of two: `on_file` for every entry that is
// not a directory, then, once every entry has been seen, `on_subdir` for
// every subdirectory except "." and "..", each in listing order. As with
// for_each_subdir(), the listing is closed before `on_subdir` first runs,
// so a walk built on this holds one open listing at a time. A path that
// cannot be listed gives no call. Costs one listing and one block for the
// subdirectory names.
void for_each_file_then_subdir(const char *dir, EntryCallback on_file,
                               EntryCallback on_subdir, void *user);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // SRCSEARCH_TEXT_DIR_LIST_H_
