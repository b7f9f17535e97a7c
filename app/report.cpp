// SPDX-License-Identifier: MIT
#include "app/pipeline.h"

#include <system_error>
#include <thread>

#include "app/page/page.h"
#include "app/report_schedule.h"
#include "app/report_tuning.h"
#include "app/search/search.h"
#include "app/term_list.h"
#include "platform/platform.h"
#include "platform/tool_io.h"

namespace {

// Reading threads per processor once a read has waited for the disk. Each
// thread waits for one read at a time, so more threads keep more reads in
// flight: on the kernel tree, two processors and caches dropped, eight
// readers take 0.73 times as long as two, and sixteen no less than eight.
// With the files in memory they would only take turns, so they start only
// once reads wait.
constexpr int kDiskReadersPerProcessor = 4;
// More reading threads than this only add memory: each holds a block.
constexpr int kMaxDiskReaders = 8;
// Descriptors a reader may hold at once: its file, the directory it
// remembers, and the scratch files of slots whose rows it spills (few: only
// a file with more rows than `file_rows_held` has one, and without one the
// rows stay in memory).
constexpr int kDescriptorsPerReader = 4;
// Descriptors the rest of the run may hold beside the readers: the two
// spools' scratch files, the page's new file, the walk's two directories,
// and a few to spare.
constexpr int kDescriptorsBesideReaders = 8;

// Returns `readers`, or fewer where the limit on open files would leave a
// reader unable to open its file: then each reader still finds a descriptor.
int readers_within_descriptor_limit(int readers) {
  int spare =
      platform_free_descriptors(kMaxDiskReaders * kDescriptorsPerReader +
                                kDescriptorsBesideReaders) -
      kDescriptorsBesideReaders;
  int fit = spare / kDescriptorsPerReader;
  if (fit < 1) {
    fit = 1;
  }
  return readers < fit ? readers : fit;
}

// The walk of a list known in advance: `user` is the term list.
void walk_list(FileQueue *queue, void *user) {
  const DynArray *files = static_cast<const DynArray *>(user);
  for (uint32_t i = 0; i < files->count; ++i) {
    file_queue_append(queue, term_list_at(files, i), 0);
  }
}

void run_walk(const ReportWalk *walk, FileQueue *queue) {
  walk->run(queue, walk->user);
  file_queue_close(queue);
}

}  // namespace

ReportTuning report_tuning_default(void) {
  ReportTuning tuning;
  int processors = platform_cpu_count();
  int disk_readers = processors * kDiskReadersPerProcessor;
  disk_readers =
      disk_readers < kMaxDiskReaders ? disk_readers : kMaxDiskReaders;
  tuning.threads = readers_within_descriptor_limit(processors);
  tuning.disk_threads = readers_within_descriptor_limit(disk_readers);
  tuning.disk_seen = 0;
  tuning.summary_memory = 4 << 20;
  tuning.detail_memory = 16 << 20;
  tuning.file_rows_held = 256 << 10;
  tuning.scratch_files = 1;
  tuning.widest_scans = 1;
  tuning.block_size = 1 << 20;
  return tuning;
}

int write_report_walking_tuned(const ReportWalk &walk, DynArray terms,
                               const char *report_path,
                               const ReportTuning &tuning) {
  FileQueue queue;
  file_queue_init(&queue);
  // The walk runs beside the readers; when no thread can be started for
  // it, it runs first, here.
  std::thread walker;
  try {
    walker = std::thread(run_walk, &walk, &queue);
  } catch (const std::system_error &) {
    run_walk(&walk, &queue);
  }
  WordSet words = word_set_make(terms);
  words.widest = tuning.widest_scans;
  PageParts parts;
  parts.terms = terms;
  parts.summary =
      spool_init(report_path, tuning.summary_memory, tuning.scratch_files);
  parts.details =
      spool_init(report_path, tuning.detail_memory, tuning.scratch_files);

  int all_searched =
      report_search_files(&queue, terms, &words, tuning, report_path, &parts);
  if (walker.joinable()) {
    walker.join();
  }
  file_queue_free(&queue);
  int written = write_page(&parts, report_path);

  spool_free(&parts.summary);
  spool_free(&parts.details);
  word_set_free(words);
  if (!written) {
    return kReportNotWritten;
  }
  return all_searched ? kReportWritten : kReportWithGaps;
}

int write_report_tuned(DynArray files, DynArray terms, const char *report_path,
                       const ReportTuning &tuning) {
  const ReportWalk walk = {walk_list, &files};
  return write_report_walking_tuned(walk, terms, report_path, tuning);
}

int write_report_walking(const ReportWalk &walk, DynArray terms,
                         const char *report_path) {
  return write_report_walking_tuned(walk, terms, report_path,
                                    report_tuning_default());
}

int write_report(DynArray files, DynArray terms, const char *report_path) {
  return write_report_tuned(files, terms, report_path, report_tuning_default());
}
