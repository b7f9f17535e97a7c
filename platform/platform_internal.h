// SPDX-License-Identifier: MIT
// What the platform's own source files share and no user of the library
// needs: built in, never installed.
#ifndef SRCSEARCH_PLATFORM_PLATFORM_INTERNAL_H_
#define SRCSEARCH_PLATFORM_PLATFORM_INTERNAL_H_

#include <cstdio>

// platform_copy_stream() through this process: reads `from` to its end in
// blocks of 1 MiB and writes each with fwrite() to `to`, so that a text-mode
// `to` converts line ends as fwrite() does. Returns 1; or 0, with errno set
// by the read or write that failed (EIO when that call set none), and
// stops there.
int platform_copy_buffered(FILE *from, FILE *to);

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

#endif  // SRCSEARCH_PLATFORM_PLATFORM_INTERNAL_H_
