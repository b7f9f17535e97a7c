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

#include "text/byte_buf.h"

// Writes like fprintf(out, format, ...) unless the console has gone; a
// failed write, or an error already on `out`, marks it gone.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void console_print(FILE *out, const char *format, ...);

// Writes the `length` bytes at `bytes` to `out` unless the console has
// gone; a failed write, or an error already on `out`, marks it gone.
void console_write(FILE *out, const char *bytes, size_t length);

// Flushes `out` unless the console has gone; a failed flush, or an error
// already on `out`, marks it gone.
void console_flush(FILE *out);

// Whether the console has gone.
bool console_gone(void);

// Looks whether standard output and standard error are terminals, which
// decides how console_shown() shows paths on each. Call it once, before
// any thread starts; until then both count as no terminal.
void console_init(void);

// Returns `path` as it is to be printed on `stream`: `path` itself, unless
// `stream` is standard output or standard error on a terminal
// (console_init()) and `path` holds control bytes (0x01 to 0x1F but tab,
// and 0x7F), which a terminal would obey; then a copy in `scratch` (reset
// first; the result is valid while it is unchanged) with each of them
// written as a backslash and three octal digits ("\033"). Elsewhere, as in
// a file or a pipe, the bytes stay as they are.
const char *console_shown(FILE *stream, const char *path, ByteBuf *scratch);

#endif  // SRCSEARCH_APP_CONSOLE_H_
