// SPDX-License-Identifier: MIT
// The walk stage. In: the search roots, and which files to collect and
// which directories to leave out. Out: the path of every source file under
// the roots, handed on one at a time as it is found, and the "Scanning"
// lines and messages of the walk on the console. It knows nothing of
// threads: the pipeline runs it where it likes.
//
// The walk of one root goes depth-first and pre-order, prints
// "Scanning <dir>" for every directory it enters, leaves out every directory
// whose path contains "dailysrc" followed by the path separator (ASCII case
// ignored) and every directory below the root whose name is in the
// filter's skip list, and appends an owned copy of the path of every file
// whose name ends in one of the filter's file types (".c" unless it names
// others; ASCII case ignored) to the file list. Paths are kept exactly as
// the listing builds them: nothing is normalised or changed in case.
#ifndef SRCSEARCH_APP_WALK_WALK_H_
#define SRCSEARCH_APP_WALK_WALK_H_

#include <cstddef>

#include "dynarray/dynarray.h"

// Scans `dir` and everything below it into the term list `files`
// (app/term_list.h), in the order described above. `dir` is
// borrowed. A `dir` that contains the skip text is left out without a line.
// Returns true when everything could be searched. A root that cannot be
// listed (missing, not a directory, no permission, ...) prints its line
// and then "srcsearch: cannot search <dir>: <reason>" on standard error,
// and adds nothing. Below the root, directories the user may not read, or
// that go away during the walk, are left out quietly; any other failure
// (out of file handles or memory, a path the system cannot take) gets the
// same message for that directory and makes the result false. Any depth:
// holds at most two directories open at a time, and opens each one
// relative to its parent where the platform allows. A directory reached
// again within the walk (mounted inside itself) is not walked again, as
// scan_roots() says; each call walks afresh, so a tree reached by two calls
// is collected twice. Symbolic links to directories are not followed.
bool scan_root(const char *dir, DynArray *files);

// The root a source file was found under: the root as the system resolves
// it, for a link that leads to the file read whatever links and ".." the
// root as written holds.
struct SourceRoot {
  const char *resolved;  // platform_resolved_dir() of the root; null when
                         // it cannot be resolved
  size_t length;         // the bytes of each file's path that are the root
                         // as written; the rest is the path below it
};

// Where scan_root_to() hands each source file: its path, borrowed for the
// call, whether the listing showed a regular file (PlatformListEntry), and
// its root (borrowed for the call; null for a file not found by a walk).
typedef void (*SourceTake)(const char *path, int listed_regular,
                           const SourceRoot *root, void *user);

// scan_root() that hands each source file, in the same order, to
// take(path, listed_regular, root, user) instead of a list.
bool scan_root_to(const char *dir, SourceTake take, void *user);

// Which files a walk collects and which directories it leaves out beside
// those below a "dailysrc" directory. Both lists are borrowed term lists
// (app/term_list.h) and compared with ASCII case ignored.
struct WalkFilter {
  const DynArray *file_types;  // name endings, such as ".c" and ".h": a file
                               // is collected when its name ends in one of
                               // them; null or empty: ".c"
  const DynArray *skip_dirs;   // directory names, whole: a directory below a
                               // root with one of them is neither entered
                               // nor named on the console (a root itself is
                               // walked whatever its name); null: none
};

// scan_root_to() that collects the files and leaves out the directories
// `filter` says; a null `filter` is that of scan_root_to().
bool scan_root_filtered(const char *dir, const WalkFilter *filter,
                        SourceTake take, void *user);

// scan_root_filtered() on every root of the term list `roots` (borrowed),
// the one written last first. A directory reached a second time, through
// overlapping or repeated roots, is not walked again, nor is its
// "Scanning" line printed again; a root that is such a directory prints
// nothing. So each file is handed on once, where it was reached first,
// while hard links to one file in two directories are two files. A
// directory whose identity cannot be had (platform_dir_id() gives zeros)
// is walked whenever it is reached. The identities walked take at most
// kRunBudget.seen_dirs_memory (app/budget.h): the roots' are always kept,
// so overlapping and repeated roots stay exact, and a directory that is
// one of its own ancestors (mounted inside itself) is never entered, so no
// walk is endless; but in a tree with more directories than that share
// holds, a directory reached a second time through a mount elsewhere in
// the tree may be walked twice. Returns false when some input could not be
// searched.
bool scan_roots(const DynArray *roots, const WalkFilter *filter,
                SourceTake take, void *user);

// scan_roots() whose identities of the directories walked take at most
// `seen_bytes` bytes instead of kRunBudget.seen_dirs_memory, so that a
// test can fill them with a small tree.
bool scan_roots_within(const DynArray *roots, const WalkFilter *filter,
                       size_t seen_bytes, SourceTake take, void *user);

// Appends an owned copy of `path` to `files` (a DynArray *, a term list)
// when its last two characters are ".c" in either case; a path shorter than
// two characters is never collected. `path` is borrowed.
void collect_source_file(const char *path, void *files);

#endif  // SRCSEARCH_APP_WALK_WALK_H_
