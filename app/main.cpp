// srcsearch WORD...: searches the C source files under the roots named in
// config.txt for the words and writes the cross-reference page out.html.
#include <cstdio>

#include "app/program.h"
#include "app/report.h"
#include "platform/platform.h"
#include "text/str.h"

static const char kConfigPath[] = "config.txt";
static const char kReportPath[] = "out.html";

int main(int argc, char **argv) {
  StringList roots = load_roots(kConfigPath, stdout);
  // The word and file lists live until the process ends, which frees them.
  DynArray words = gather_words(argc, argv, stdin, stdout);
  DynArray files = collect_sources(roots);
  list_free(roots);
  int result = write_report(files, words, kReportPath);
  if (result == kReportNotWritten) {
    return 1;
  }
  fflush(stdout);
  platform_open_page(kReportPath);
  return result == kReportWithGaps ? 2 : 0;
}
