// SPDX-License-Identifier: MIT
// What config.txt asks of a run beyond its roots: which files are
// collected, which directories are never entered, how a word matches and
// how the page looks. Each key is read with the settings library's typed
// access (key-prefix match, latest entry wins); a config.txt without these
// keys gives the defaults, which are the tool's plain behaviour. A value
// the tool cannot use gets one line on the console naming the key and
// what is used instead, and the run goes on.
#ifndef SRCSEARCH_APP_CONFIG_H_
#define SRCSEARCH_APP_CONFIG_H_

#include <cstdio>

#include "dynarray/dynarray.h"

// The look of the page.
enum PageStyle {
  kPageTable,     // the summary table and one table of every matching line
  kPageSections,  // a head saying what was searched, then a section per file
};

// The keys of config.txt beyond "Search roots", read once per run.
struct RunOptions {
  DynArray file_types;   // term list: the name endings of the files collected,
                         // ASCII case ignored; ".c" unless the key says more
  DynArray skip_dirs;    // term list: directory names never entered, ASCII
                         // case ignored; empty unless the key names some
  bool whole_words;      // a word counts only with no letter, digit or '_'
                         // right before or after it
  bool match_case;       // bytes compared exactly; else the 26 ASCII letters
                         // are folded
  PageStyle page_style;  // the look of the page
};

// The keys, as config.txt spells them. No key is a prefix of another.
extern const char kFileTypesKey[];   // "File types": ".c, .h"
extern const char kWholeWordsKey[];  // "Whole words (Y/N)": Y or N
extern const char kMatchCaseKey[];   // "Match case (Y/N)": Y or N
extern const char kSkipDirsKey[];    // "Skip directories": ".git, build"
extern const char kPageStyleKey[];   // "Page style": table or sections

// Returns the options of the settings file at `config_path`, which is read
// only when it is a regular file (otherwise every option has its default).
// Lists are split at ",", each piece trimmed of white space and empty
// pieces dropped; a file type written as a pattern ("*.c") means its
// ending. A flag's key may be written without its "(Y/N)". A flag is Y
// when its value starts with y, t or 1, N when it starts with n, f or 0 or is
// empty. For every value the tool cannot use (a list of file types that names
// none, a bool that is neither, a page style other than table or sections,
// ASCII case ignored) prints one line on `out` and uses the default. Free the
// result with run_options_free().
RunOptions load_options(const char *config_path, FILE *out);

// Frees the lists of `options` and leaves them empty.
void run_options_free(RunOptions *options);

#endif  // SRCSEARCH_APP_CONFIG_H_
