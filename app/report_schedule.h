// SPDX-License-Identifier: MIT
// Scheduling the report's work: reader threads read and search the files,
// each into a slot of its own, and the calling thread alone emits the
// finished slots in list order: the console line of each file read, its
// summary row and detail rows into the page's spools, and a message for a
// file that could not be searched. The output is the same whatever the
// timing and the number of threads.
#ifndef SRCSEARCH_APP_REPORT_SCHEDULE_H_
#define SRCSEARCH_APP_REPORT_SCHEDULE_H_

#include "app/file_queue.h"
#include "app/page/page.h"
#include "app/report_tuning.h"
#include "app/search/search.h"
#include "dynarray/dynarray.h"

// The most reader threads the report runs.
constexpr int kMaxReaderThreads = 16;

// Searches every file the walk appends to `queue`, while it goes on, for
// `words`, prepared from `terms`, as `tuning` says, printing "<path>\n" on
// standard output for each file read, after every line the walk prints,
// and filling the spools of `parts`. Scratch files go beside `report_path`.
// A file that cannot be opened for a reason of the process's own (out of
// file handles or memory, a path the system cannot take) gets "srcsearch:
// cannot search PATH: REASON" on standard error, in its place in the order.
// Returns once the queue is closed and every file in it is done: 1 when
// every file was searched or left out quietly (not a regular file, no
// permission, gone), 0 when some file got that message.
int report_search_files(FileQueue *queue, DynArray terms, const WordSet *words,
                        const ReportTuning &tuning, const char *report_path,
                        PageParts *parts);

#endif  // SRCSEARCH_APP_REPORT_SCHEDULE_H_
