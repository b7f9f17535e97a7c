// SPDX-License-Identifier: MIT
#include "text/line_reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/alloc.h"
#include "platform/stream_lock.h"
#include "text/line_end.h"

// Lines up to this length are collected on the stack; longer ones move to a
// heap scratch block that doubles as it fills and is finally cut to size.
constexpr size_t kStackLine = 256;

char *read_line(FILE *file) {
  char stack_line[kStackLine];
  char *line = stack_line;
  char *scratch = nullptr;  // heap copy once the line outgrows the stack
  size_t capacity = kStackLine;
  size_t length = 0;

  // The stream is locked once per line and read with the unlocked byte
  // reader (platform/stream_lock.h).
  platform_lock_stream(file);
  int c = platform_getc_unlocked(file);
  while (c != EOF && !line_end_byte(static_cast<unsigned char>(c))) {
    if (length == capacity) {
      capacity = platform_size_mul(capacity, 2);
      if (scratch == nullptr) {
        scratch = static_cast<char *>(platform_xmalloc(capacity));
        memcpy(scratch, stack_line, length);
      } else {
        scratch = static_cast<char *>(platform_xrealloc(scratch, capacity));
      }
      line = scratch;
    }
    line[length++] = static_cast<char>(c);
    c = platform_getc_unlocked(file);
  }
  // A read error ends the data just as the end of the file does: the bytes
  // read so far form the last line, and a call that reads nothing gives
  // null, so a caller reading until null always stops.
  bool at_end = c == EOF;
  if (c == kCarriageReturn) {
    // A CR LF pair is one line end; any other byte after a lone CR starts
    // the next line and goes back into the stream. A CR that is the last
    // byte of the data counts as meeting the end.
    const int after = platform_getc_unlocked(file);
    if (after == EOF) {
      at_end = true;
    } else if (after != kLineFeed) {
      ungetc(after, file);
    }
  }
  platform_unlock_stream(file);

  if (length == 0 && at_end) {
    free(scratch);
    return nullptr;
  }
  char *result;
  if (scratch != nullptr) {
    result = static_cast<char *>(platform_xrealloc(scratch, length + 1));
  } else {
    result = static_cast<char *>(platform_xmalloc(length + 1));
    memcpy(result, stack_line, length);
  }
  result[length] = '\0';
  return result;
}
