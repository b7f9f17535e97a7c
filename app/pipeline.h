// SPDX-License-Identifier: MIT
// The pipeline: the one module that starts threads. It runs the walk
// (app/walk/) on a thread of its own, reader threads that search the files
// the walk finds (app/search/), and, on the calling thread, the emitter,
// which alone writes each file's output in list order: its console line,
// its summary and detail rows into the page's spools, a message for a file
// that could not be searched. At the end the page (app/output/) is written
// from the spools, a second thread writing each block while the calling
// thread reads and expands the next (kWriteBehind).
// The output is the same whatever the timing and the number of threads.
//
// Memory and descriptors are bounded by construction, whatever the tree,
// the files and the matches, each part held to its share of app/budget.h:
// the walk waits when it is too far ahead of the output, a file's reader
// waits to be next out when its output outgrows its slot's share and then
// streams it straight into the output's spools, and spools put what passes
// their share in scratch files. Fewer readers run when the limit on open
// files is low, never more memory. The pipeline knows no page style: the
// output's Writer (app/output/writer.h) makes every byte.
#ifndef SRCSEARCH_APP_PIPELINE_H_
#define SRCSEARCH_APP_PIPELINE_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "app/config.h"
#include "app/output/spool.h"
#include "app/walk/walk.h"
#include "dynarray/dynarray.h"

// What a report run did.
enum ReportResult {
  kReportNotWritten = 0,  // no page: a message on standard error says why
  kReportWritten = 1,     // the page is written and everything searched
  kReportWithGaps = 2,    // the page is written, but some input could not
                          // be searched; a message on standard error says
                          // which
};

// The walk that finds the files of a report: run(take, sink, user) hands
// every file to take(path, listed_regular, root, sink) in list order, with
// its root when the walk knows it (the page's links then lead below the
// root as the system resolves it), printing
// its own lines as it goes, and returns whether everything could be
// searched. It runs on a thread of its own and never waits for the
// readers. `roots` names what it searches on the page.
struct ReportWalk {
  bool (*run)(SourceTake take, void *sink, void *user);
  void *user;
  const DynArray *roots;  // a term list, borrowed; null when it names none
};

// The knobs of the pipeline's work. None of them changes a byte of the
// output; the default run uses report_tuning_default(), and the tests turn
// them to their extremes.
struct ReportTuning {
  int threads;            // threads that read and search from the start, at
                          // least 1; the walk has a thread of its own, and
                          // the caller's thread writes the output
  int disk_threads;       // threads that read and search once a read has
                          // waited for the disk (fewer than `threads`
                          // counts as `threads`)
  int disk_seen;          // 1: start `disk_threads` at once, as though the
                          // first read had waited for the disk
  size_t summary_memory;  // bytes of summary rows (the output's first
                          // channel) held in memory before a scratch file
                          // takes them
  size_t detail_memory;   // the same for the detail rows (every later
                          // channel)
  size_t file_rows_held;  // bytes of one file's output held before the file
                          // waits to be next out and streams its rows
  int scratch_files;      // 0: never make a scratch file; all stays in memory
  int widest_scans;       // 0: search with the baseline vector scans even
                          // where the processor has wider ones
  size_t block_size;      // bytes of a file read and searched at once (more
                          // where the longest word needs it)
  size_t console_memory;  // bytes of console lines held while the walk goes
                          // on, before a scratch file; 0: `summary_memory`
  uint32_t walk_files;    // files found and not yet written out before the
                          // walk waits for the output; 0, or more than the
                          // budget's share: the budget's
  size_t walk_bytes;      // bytes of their paths before it waits (a first
                          // file is always taken); 0, or more than the
                          // budget's share: the budget's
};

// Returns the tuning of a normal run: a reading thread per processor, more
// up to a limit once a read waits for the disk, so that a cold disk has
// several reads in flight, and no more readers than the limit on open
// files leaves descriptors for.
ReportTuning report_tuning_default(void);

// Runs the walk beside the reading and writes the page to `report_path` in
// text mode once every file has been read. Prints "<path>\n" on standard
// output for each file read, in list order, after every line the walk
// prints: the console reads as if the walk had ended before the first file
// was read, and once it has ended the files' lines go out as they are
// written. `terms` holds the words (pointers to strings, only read);
// `options` (borrowed, or null for the defaults) says how they match and
// how the page looks.
// Files that are not regular files, may not be read or are gone are
// skipped silently. A file that cannot be opened for a reason of the
// process's own (out of file handles or memory, a path too long) gets
// "srcsearch: cannot search PATH: REASON" on standard error; one that the
// system fails to read, at its open or at any read (an I/O error), gets
// "srcsearch: cannot read PATH: REASON", after its console line and its
// rows of what was read before the failure, when there are any. Either
// makes the result kReportWithGaps. When the page
// cannot be written whole, prints one message naming the report and the
// reason on standard error. The page goes to a new file beside
// `report_path` (a link's target) that replaces it only once complete
// (platform_page_begin()): a run that fails or is killed leaves the
// previous file.
int write_report_walking(const ReportWalk &walk, DynArray terms,
                         const RunOptions *options, const char *report_path);

// write_report_walking() with the given tuning.
int write_report_walking_tuned(const ReportWalk &walk, DynArray terms,
                               const RunOptions *options,
                               const char *report_path,
                               const ReportTuning &tuning);

// Returns the walk of the files of the term list `files` (borrowed: it must
// outlive the walk), known in advance, each handed on as not yet listed as
// a regular file and under no root.
ReportWalk report_walk_of_list(const DynArray *files);

// write_report_walking() with the default options on the files of the
// term list `files`, known in advance (report_walk_of_list()).
int write_report(DynArray files, DynArray terms, const char *report_path);

// write_report() with the given tuning.
int write_report_tuned(DynArray files, DynArray terms, const char *report_path,
                       const ReportTuning &tuning);

// The StreamWriter of the page (app/output/spool.h): a second thread writes
// each block while the thread that drains the spools reads and expands the
// next, so that copying a large page costs about its writes alone. Where
// no second thread can start, the bytes are written at once.
extern const StreamWriter kWriteBehind;

#endif  // SRCSEARCH_APP_PIPELINE_H_
