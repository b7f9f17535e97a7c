// The report: counts, for every source file and every search word, the lines
// that contain the word (ASCII case ignored), then writes the HTML page: a
// summary table with one row per file that matched and one column per word,
// followed by a table of every matching line with its file and line number.
// Every text on the page is HTML-escaped and every link is a file:// URL of
// the file's absolute path.
#ifndef SRCSEARCH_APP_REPORT_H_
#define SRCSEARCH_APP_REPORT_H_

#include <cstdio>

#include "dynarray/dynarray.h"

// Reads every file of `files` in list order (printing "<path>\n" for each one
// opened), counts the matches of every word of `terms` (both DynArrays of
// pointers to strings, only read) and writes the page to `report_path` in
// text mode once every file has been read. Files that are not regular files
// or cannot be opened are skipped silently. Returns 1 when the page was
// written whole; otherwise prints one message naming the file and the reason
// on standard error and returns 0. The page goes to a new file beside
// `report_path` (a link's target) that replaces it only once complete: a
// run that fails leaves the previous file byte for byte and no new file;
// a run that is killed while it writes leaves the previous file too, and
// at most a hidden "." NAME ".<pid>-<n>.tmp" beside it. A FIFO or device is
// written to as it goes.
int write_report(DynArray files, DynArray terms, const char *report_path);

// Writes the page's style block to `out`.
void write_style(FILE *out);

#endif  // SRCSEARCH_APP_REPORT_H_
