// SPDX-License-Identifier: MIT
// The console: the progress lines of a run and the prompt. The console
// only shows progress, the page is the result, so a console that goes away
// (a closed pipe, a closed terminal) ends the console output and nothing
// else: after the first failed write every later one is skipped, quietly.
// Output stays buffered as stdio buffers it; no call costs a system call
// of its own. Safe to call from several threads, one line at a time.
#ifndef SRCSEARCH_APP_CONSOLE_H_
#define SRCSEARCH_APP_CONSOLE_H_

#include <cstdio>

// Writes like fprintf(out, format, ...) unless the console has gone; a
// failed write, or an error already on `out`, marks it gone.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void console_print(FILE *out, const char *format, ...);

// Flushes `out` unless the console has gone; a failed flush, or an error
// already on `out`, marks it gone.
void console_flush(FILE *out);

// Whether the console has gone.
bool console_gone(void);

#endif  // SRCSEARCH_APP_CONSOLE_H_
