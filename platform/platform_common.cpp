// SPDX-License-Identifier: MIT
// The platform functions whose code is the same on every system.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/alloc.h"
#include "platform/platform.h"
#include "platform/platform_internal.h"

// Folds the ASCII letters itself rather than calling strcasecmp() or
// _strcmpi(), whose idea of case follows the C locale.
int platform_strcmpi(const char *a, const char *b) {
  const unsigned char *left = reinterpret_cast<const unsigned char *>(a);
  const unsigned char *right = reinterpret_cast<const unsigned char *>(b);
  for (;; ++left, ++right) {
    int l = *left >= 'A' && *left <= 'Z' ? *left + 32 : *left;
    int r = *right >= 'A' && *right <= 'Z' ? *right + 32 : *right;
    if (l != r || l == 0) {
      return l - r;
    }
  }
}

int platform_copy_buffered(FILE *from, FILE *to) {
  constexpr size_t kBlock = 1 << 20;
  char *block = static_cast<char *>(platform_xmalloc(kBlock));
  // errno is cleared before each call, so that what it holds after a
  // failure is that call's reason and never an older one.
  int error = 0;
  for (;;) {
    errno = 0;
    size_t got = fread(block, 1, kBlock, from);
    if (got == 0) {
      if (ferror(from)) {
        error = errno != 0 ? errno : EIO;
      }
      break;
    }
    errno = 0;
    if (fwrite(block, 1, got, to) != got) {
      error = errno != 0 ? errno : EIO;
      break;
    }
  }
  free(block);
  errno = error;
  return error == 0 ? 1 : 0;
}
