// SPDX-License-Identifier: MIT
// srcsearch WORD...: searches the C source files under the roots named in
// config.txt for the words and writes the cross-reference page out.html.
// Exit status: 0 when everything was searched and the page written, 1 when
// the page could not be written, 2 when it was written but some input could
// not be searched (said on standard error).
#include <csignal>
#include <cstdio>

#include "app/config.h"
#include "app/console.h"
#include "app/pipeline.h"
#include "app/program.h"
#include "app/term_list.h"
#include "app/walk/walk.h"
#include "platform/platform.h"
#include "platform/tool_io.h"

static const char kConfigPath[] = "config.txt";
static const char kReportPath[] = "out.html";
static constexpr int kExitDone = 0;
static constexpr int kExitNoPage = 1;
static constexpr int kExitIncomplete = 2;

// The walk of the roots, run beside the report's reading: `user` is the
// term list of roots.
static bool walk_roots(SourceTake take, void *sink, void *user) {
  return scan_roots(static_cast<const DynArray *>(user), take, sink);
}

int main(int argc, char **argv) {
  // Before any file is opened, so that none can take the place of a closed
  // standard stream and receive console lines.
  platform_keep_std_descriptors();
#ifdef SIGPIPE
  // A console that goes away (a reader such as `head` that stops early)
  // ends the console output only; the run still writes and opens the page.
  signal(SIGPIPE, SIG_IGN);
#endif
  DynArray roots = load_roots(kConfigPath, stdout);
  RunOptions options = load_options(kConfigPath, stdout);
  DynArray words = gather_words(argc, argv, stdin, stdout);
  int result = write_report_walking({walk_roots, &roots, &roots}, words,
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
