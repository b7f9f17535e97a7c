// SPDX-License-Identifier: MIT
#include "app/console.h"

#include <atomic>
#include <cstdarg>

#include "platform/tool_io.h"

// Lines may come from any thread that emits the next file, one at a time.
static std::atomic<int> g_gone{0};
// Whether standard output and standard error are terminals.
static std::atomic<int> g_out_terminal{0};
static std::atomic<int> g_err_terminal{0};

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

void console_write(FILE *out, const char *bytes, size_t length) {
  if (g_gone.load(std::memory_order_relaxed) != 0) {
    return;
  }
  if (fwrite(bytes, 1, length, out) != length || ferror(out)) {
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

void console_init(void) {
  g_out_terminal.store(platform_is_terminal(stdout), std::memory_order_relaxed);
  g_err_terminal.store(platform_is_terminal(stderr), std::memory_order_relaxed);
}

// Whether a terminal obeys the byte `c` rather than showing it: the control
// bytes but tab, which only moves on.
static bool is_control(unsigned char c) {
  return (c < 0x20 && c != '\t') || c == 0x7F;
}

const char *console_shown(FILE *stream, const char *path, ByteBuf *scratch) {
  const bool terminal =
      (stream == stdout && g_out_terminal.load(std::memory_order_relaxed)) ||
      (stream == stderr && g_err_terminal.load(std::memory_order_relaxed));
  if (!terminal) {
    return path;
  }
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(path);
  const unsigned char *at = bytes;
  while (*at != 0 && !is_control(*at)) {
    ++at;
  }
  if (*at == 0) {
    return path;
  }
  bytebuf_reset(scratch);
  bytebuf_append(scratch, path, static_cast<size_t>(at - bytes));
  for (; *at != 0; ++at) {
    if (is_control(*at)) {
      const char octal[4] = {'\\', static_cast<char>('0' + (*at >> 6)),
                             static_cast<char>('0' + ((*at >> 3) & 7)),
                             static_cast<char>('0' + (*at & 7))};
      bytebuf_append(scratch, octal, sizeof octal);
    } else {
      bytebuf_append(scratch, reinterpret_cast<const char *>(at), 1);
    }
  }
  return bytebuf_text(scratch);
}
