// SPDX-License-Identifier: MIT
// What the source files of the tool's platform library share and nothing
// outside it needs: the page being written. Built in, never installed.
#ifndef SRCSEARCH_PLATFORM_TOOL_IO_INTERNAL_H_
#define SRCSEARCH_PLATFORM_TOOL_IO_INTERNAL_H_

#include <cstdio>

// A page being written (platform/tool_io.h). Each platform makes it in
// platform_page_begin(); what follows is the same everywhere.
struct PlatformPage {
  FILE *file;    // the stream the page goes to
  char *target;  // the file that gets the page: the path with links followed
  char *temp;    // the new file beside `target`; null when streaming
};

// Moves the finished new file `temp` over `target` in one step. Returns 0,
// or the errno value that says why it could not.
int platform_page_move(const char *temp, const char *target);

// Ends what platform_page_begin() set up for a stop of the run while the
// page's new file exists (on POSIX, the handlers that remove it on SIGINT,
// SIGTERM and SIGHUP): called once the new file is the page or removed.
// Keeps errno.
void platform_page_disarm(void);

#endif  // SRCSEARCH_PLATFORM_TOOL_IO_INTERNAL_H_
