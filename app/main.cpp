// SPDX-License-Identifier: MIT
// srcsearch WORD...: searches the C source files under the roots named in
// config.txt for the words and writes the cross-reference page out.html.
// Exit status: 0 when everything was searched and the page written, 1 when
// the page could not be written or memory ran out, 2 when it was written but
// some input could not be searched (said on standard error).
#include <cstdio>
#include <cstdlib>

#include "app/config.h"
#include "app/console.h"
#include "app/pipeline.h"
#include "app/program.h"
#include "app/term_list.h"
#include "app/walk/walk.h"
#include "platform/alloc.h"
#include "platform/platform.h"
#include "platform/stream_lock.h"
#include "platform/tool_io.h"

static const char kConfigPath[] = "config.txt";
static const char kReportPath[] = "out.html";
static constexpr int kExitDone = 0;
static constexpr int kExitNoPage = 1;
static constexpr int kExitIncomplete = 2;
// Out of memory ends the run at once, with the status of a page not written.
static constexpr int kExitOutOfMemory = 1;

// The walk of the run: its roots and the files and directories the
// options take.
struct RootsWalk {
  const DynArray *roots;  // term list of roots
  WalkFilter filter;      // the options' file types and skipped directories
};

// The walk of the roots, run beside the report's reading: `user` is the
// RootsWalk.
static bool walk_roots(SourceTake take, void *sink, void *user) {
  const RootsWalk *walk = static_cast<const RootsWalk *>(user);
  return scan_roots(walk->roots, &walk->filter, take, sink);
}

// The tool's answer to running out of memory: the libraries' default
// message with the tool's name in front, and exit status 1, with standard
// output flushed under its lock as the default handler does.
[[noreturn]] static void out_of_memory(size_t size) {
  platform_flush_and_keep_locked(stdout);
  fprintf(stderr, "srcsearch: out of memory (a block of %llu bytes)\n",
          static_cast<unsigned long long>(size));
  fflush(stderr);
  exit(kExitOutOfMemory);
}

int main(int argc, char **argv) {
  // First, so that every allocation of the run fails with the tool's message.
  platform_set_alloc_failure(out_of_memory);
  // A console that goes away (a reader such as `head` that stops early)
  // ends the console output only, and a write past the file-size limit is
  // an error the run reports rather than its end.
  platform_ignore_tool_signals();
  // Before any file is opened, so that none can take the place of a closed
  // standard stream and receive console lines.
  platform_keep_std_descriptors();
  // Paths printed on a terminal show their control bytes escaped.
  console_init();
  DynArray roots = load_roots(kConfigPath, stdout);
  RunOptions options = load_options(kConfigPath, stdout);
  DynArray words = gather_words(argc, argv, stdin, stdout);
  RootsWalk roots_walk = {&roots, {&options.file_types, &options.skip_dirs}};
  int result = write_report_walking({walk_roots, &roots_walk, &roots}, words,
                                    &options, kReportPath);
  run_options_free(&options);
  term_list_free(&roots);
  term_list_free(&words);
  if (result == kReportNotWritten) {
    return kExitNoPage;
  }
  console_flush(stdout);
  platform_open_page(kReportPath);
  return result == kReportWritten ? kExitDone : kExitIncomplete;
}
