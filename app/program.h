// The tool's run, stage by stage: the search roots from config.txt, the
// search words from the command line or the prompt. main() glues these to
// the scan and the report.
#ifndef SRCSEARCH_APP_PROGRAM_H_
#define SRCSEARCH_APP_PROGRAM_H_

#include <cstdio>

#include "dynarray/dynarray.h"
#include "text/str.h"

// Appends an owned copy of `text` to `list`, a DynArray of pointers to owned
// strings; `text` stays the caller's.
void add_term(DynArray *list, const char *text);

// Returns the search words as a new DynArray of pointers to owned strings:
// argv[1] to argv[argc - 1], as they are. With no argument, writes the prompt
// "Search for what? " to `out`, flushes it and reads one white-space-delimited
// word of at most 199 bytes from `in`; the rest of a longer word, and the
// rest of the line, stay unread. When the input ends before a word, the list
// is empty.
DynArray gather_words(int argc, char **argv, FILE *in, FILE *out);

// Returns the search roots: the "Search roots" value of the settings file at
// `config_path` (separator ':') split at ",", each piece trimmed of white
// space and empty pieces dropped. When the file, the key or every root is
// missing, prints one line on `out` saying that the current directory is
// searched and how to set the roots, and returns the list ".". A settings
// file that is no regular file (a FIFO, a device, a directory) is never
// opened and counts as missing. The store is freed before the function
// returns. Free the result with list_free().
StringList load_roots(const char *config_path, FILE *out);

// Returns the paths of the C source files under `roots`, scanned from the
// last root to the first, as a new DynArray of pointers to owned strings.
// Sets `*complete` to false when some input could not be searched (each
// such root or directory said so on standard error), else to true.
DynArray collect_sources(StringList roots, bool *complete);

#endif  // SRCSEARCH_APP_PROGRAM_H_
