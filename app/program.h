// SPDX-License-Identifier: MIT
// What a run searches for and where: the search roots from config.txt, the
// search words from the command line or the prompt. main() hands them to
// the pipeline (app/pipeline.h).
#ifndef SRCSEARCH_APP_PROGRAM_H_
#define SRCSEARCH_APP_PROGRAM_H_

#include <cstdio>

#include "dynarray/dynarray.h"

// Returns the search words as a new term list (app/term_list.h):
// argv[1] to argv[argc - 1], as they are. With no argument, writes the prompt
// "Search for what? " to `out`, flushes it and reads one white-space-delimited
// word of at most 199 bytes from `in`; the rest of a longer word, and the
// rest of the line, stay unread. When the input ends before a word, the list
// is empty. Free it with term_list_free().
DynArray gather_words(int argc, char **argv, FILE *in, FILE *out);

// Returns the search roots as a new term list: the "Search roots" value of the
// settings file at `config_path` (separator ':') split at ",", each piece
// trimmed of white space and empty pieces dropped. When the file, the key or
// every root is missing, prints one line on `out` saying that the current
// directory is searched and how to set the roots, and returns the list ".". A
// settings file that is no regular file (a FIFO, a device, a directory) is
// never opened and counts as missing. The store is freed before the function
// returns. Free the result with term_list_free().
DynArray load_roots(const char *config_path, FILE *out);

#endif  // SRCSEARCH_APP_PROGRAM_H_
