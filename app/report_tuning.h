// SPDX-License-Identifier: MIT
// The knobs of the report's work: how many threads read and search, how
// large the blocks they read are, and how much of the page is held in
// memory before it goes to scratch files. None of them changes a byte of
// the output; write_report() uses the defaults, and the tests turn them to
// their extremes.
#ifndef SRCSEARCH_APP_REPORT_TUNING_H_
#define SRCSEARCH_APP_REPORT_TUNING_H_

#include <cstddef>

#include "app/pipeline.h"
#include "dynarray/dynarray.h"

struct ReportTuning {
  int threads;            // threads that read and search from the start, at
                          // least 1; the walk has a thread of its own, and
                          // the caller's thread writes the output
  int disk_threads;       // threads that read and search once a read has
                          // waited for the disk (fewer than `threads`
                          // counts as `threads`)
  int disk_seen;          // 1: start `disk_threads` at once, as though the
                          // first read had waited for the disk
  size_t summary_memory;  // bytes of summary rows held in memory before a
                          // scratch file takes them
  size_t detail_memory;   // the same for the detail rows
  size_t file_rows_held;  // bytes of one file's rows held in memory before
                          // a scratch file of the file's own takes them
  int scratch_files;      // 0: never make a scratch file; all stays in memory
  int widest_scans;       // 0: search with the baseline vector scans even
                          // where the processor has wider ones
  size_t block_size;      // bytes of a file read and searched at once (more
                          // where the longest word needs it)
};

// Returns the tuning write_report() uses: a reading thread per processor,
// more up to a limit once a read waits for the disk, so that a cold disk
// has several reads in flight, and a few megabytes in memory.
ReportTuning report_tuning_default(void);

// write_report() with the given tuning.
int write_report_tuned(DynArray files, DynArray terms, const char *report_path,
                       const ReportTuning &tuning);

// write_report_walking() with the given tuning.
int write_report_walking_tuned(const ReportWalk &walk, DynArray terms,
                               const char *report_path,
                               const ReportTuning &tuning);

#endif  // SRCSEARCH_APP_REPORT_TUNING_H_
