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

#endif  // SRCSEARCH_PLATFORM_PLATFORM_INTERNAL_H_
