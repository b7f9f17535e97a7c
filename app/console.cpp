// SPDX-License-Identifier: MIT
#include "app/console.h"

#include <atomic>
#include <cstdarg>

// Lines may come from any thread that emits the next file, one at a time.
static std::atomic<int> g_gone{0};

void console_print(FILE *out, const char *format, ...) {
  if (g_gone.load(std::memory_order_relaxed) != 0) {
    return;
  }
  va_list args;
  va_start(args, format);
  // A failed flush of the buffer shows in the result or in the stream's
  // error flag; either ends the console.
  int written = vfprintf(out, format, args);
  va_end(args);
  if (written < 0 || ferror(out)) {
    g_gone.store(1, std::memory_order_relaxed);
  }
}

void console_flush(FILE *out) {
  if (g_gone.load(std::memory_order_relaxed) != 0) {
    return;
  }
  if (fflush(out) != 0 || ferror(out)) {
    g_gone.store(1, std::memory_order_relaxed);
  }
}

bool console_gone(void) {
  return g_gone.load(std::memory_order_relaxed) != 0;
}
