// The tree scan: walks one root depth-first and pre-order, prints
// "Scanning <dir>" for every directory it enters, leaves out every directory
// whose path contains "dailysrc" followed by the path separator (ASCII case
// ignored), and appends an owned copy of the path of every file whose name
// ends in ".c" (either case) to the file list. Paths are kept exactly as the
// listing builds them: nothing is normalised or changed in case.
#ifndef SRCSEARCH_APP_SCAN_H_
#define SRCSEARCH_APP_SCAN_H_

// Scans `dir` and everything below it into `files`, a DynArray * whose
// elements are pointers to owned strings (the caller frees them). `dir` is
// borrowed. Shaped as an EntryCallback, since it is its own callback for the
// subdirectories. A `dir` that contains the skip text is left out without a
// line; one that cannot be listed prints its line and adds nothing. A tree
// reached twice (overlapping roots) is collected twice. Symbolic links to
// directories are not followed. Holds one open listing per level of depth;
// when the process runs out of file handles, the directories that cannot be
// opened add nothing and the walk goes on.
void scan_tree(const char *dir, void *files);

// Appends an owned copy of `path` to `files` (a DynArray * of owned strings)
// when its last two characters are ".c" in either case; a path shorter than
// two characters is never collected. `path` is borrowed.
void collect_source_file(const char *path, void *files);

#endif  // SRCSEARCH_APP_SCAN_H_
