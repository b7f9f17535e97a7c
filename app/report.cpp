// SPDX-License-Identifier: MIT
#include "app/report.h"

#include "app/report_page.h"
#include "app/report_schedule.h"
#include "app/report_tuning.h"
#include "app/search.h"
#include "platform/platform.h"
#include "platform/tool_io.h"

namespace {

// Reading threads per processor. On a cold disk each thread waits for one
// read at a time, so more threads keep more reads in flight: on the kernel
// tree, two processors and caches dropped, eight readers take 0.86 times
// as long as four; with the files in memory the extra threads cost little.
constexpr int kReadersPerProcessor = 4;
// More reading threads than this only add memory: each holds a block, and
// two slots of rows.
constexpr int kMaxDefaultReaders = 8;
// Descriptors a reader may hold at once: its file, the directory it
// remembers, and a scratch file for each of its two slots.
constexpr int kDescriptorsPerReader = 4;
// Descriptors the rest of the run may hold beside the readers: the two
// spools' scratch files, the page's new file, the walk's two directories,
// and a few to spare.
constexpr int kDescriptorsBesideReaders = 8;

// Returns `readers`, or fewer where the limit on open files would leave a
// reader unable to open its file: then each reader still finds a descriptor.
int readers_within_descriptor_limit(int readers) {
  int spare =
      platform_free_descriptors(kMaxDefaultReaders * kDescriptorsPerReader +
                                kDescriptorsBesideReaders) -
      kDescriptorsBesideReaders;
  int fit = spare / kDescriptorsPerReader;
  if (fit < 1) {
    fit = 1;
  }
  return readers < fit ? readers : fit;
}

}  // namespace

ReportTuning report_tuning_default(void) {
  ReportTuning tuning;
  int readers = platform_cpu_count() * kReadersPerProcessor;
  readers = readers < kMaxDefaultReaders ? readers : kMaxDefaultReaders;
  tuning.threads = readers_within_descriptor_limit(readers);
  tuning.summary_memory = 4 << 20;
  tuning.detail_memory = 16 << 20;
  tuning.file_rows_held = 256 << 10;
  tuning.scratch_files = 1;
  tuning.widest_scans = 1;
  tuning.block_size = 1 << 20;
  return tuning;
}

int write_report_tuned(DynArray files, DynArray terms, const char *report_path,
                       const ReportTuning &tuning) {
  WordSet words = word_set_make(terms);
  words.widest = tuning.widest_scans;
  PageParts parts;
  parts.terms = terms;
  parts.summary =
      spool_init(report_path, tuning.summary_memory, tuning.scratch_files);
  parts.details =
      spool_init(report_path, tuning.detail_memory, tuning.scratch_files);

  int all_searched =
      report_search_files(files, terms, &words, tuning, report_path, &parts);
  int written = write_page(&parts, report_path);

  spool_free(&parts.summary);
  spool_free(&parts.details);
  word_set_free(words);
  if (!written) {
    return kReportNotWritten;
  }
  return all_searched ? kReportWritten : kReportWithGaps;
}

int write_report(DynArray files, DynArray terms, const char *report_path) {
  return write_report_tuned(files, terms, report_path, report_tuning_default());
}
