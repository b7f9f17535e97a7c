// SPDX-License-Identifier: MIT
// The report: counts, for every source file and every search word, the lines
// that contain the word (ASCII case ignored), then writes the HTML page: a
// summary table with one row per file that matched and one column per word,
// followed by a table of every matching line with its file and line number.
// Every text on the page is HTML-escaped and every link is a file:// URL of
// the file's absolute path.
#ifndef SRCSEARCH_APP_REPORT_H_
#define SRCSEARCH_APP_REPORT_H_

#include <cstdio>

#include "app/file_queue.h"
#include "dynarray/dynarray.h"

// What write_report() did.
enum ReportResult {
  kReportNotWritten = 0,  // no page: a message on standard error says why
  kReportWritten = 1,     // the page is written and every file searched
  kReportWithGaps = 2,    // the page is written, but some file could not be
                          // searched; a message on standard error names it
};

// Reads every file of `files`, several at a time, prints "<path>\n" for each
// one read, in list order whatever order the reads end in, counts the
// matches of every word of `terms` (both DynArrays of pointers to strings,
// only read) and writes the page to `report_path` in
// text mode once every file has been read. Files that are not regular files,
// may not be read or are gone are skipped silently. A file that cannot be
// opened for a reason of the process's own (out of file handles or memory,
// a path too long for the system) gets "srcsearch: cannot search PATH:
// REASON" on standard error and makes the result kReportWithGaps. When the
// page cannot be written whole, prints one message naming the report and
// the reason on standard error and returns kReportNotWritten. Memory stays
// bounded whatever the sizes of the files and the number of matches.
// The page goes to a new file beside `report_path` (a link's target) that
// replaces it only once complete: a run that fails leaves the previous file
// byte for byte and no new file; a run that is killed while it writes leaves
// the previous file too, and at most a hidden "." NAME ".<pid>-<n>.tmp"
// beside it. The page is not synced to the disk: a power cut before the
// system has written it out can leave it empty or short. A FIFO or device
// is written to as it goes.
int write_report(DynArray files, DynArray terms, const char *report_path);

// The walk that finds the files of a report: run(queue, user) appends every
// file to `queue` in list order, printing its own lines as it goes, and
// returns; the report then closes the queue.
struct ReportWalk {
  void (*run)(FileQueue *queue, void *user);
  void *user;
};

// write_report() on the files `walk` finds, which runs on a thread of its
// own while the files it has found are read and searched. The console is
// the same as when the walk had ended first: every line the walk prints
// comes before the first file's line.
int write_report_walking(const ReportWalk &walk, DynArray terms,
                         const char *report_path);

// Writes the page's style block to `out`.
void write_style(FILE *out);

#endif  // SRCSEARCH_APP_REPORT_H_
