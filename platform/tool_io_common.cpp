// SPDX-License-Identifier: MIT
// The tool's platform functions whose code is the same on every system.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "platform/tool_io.h"
#include "platform/tool_io_internal.h"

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

// ---- Files
// -------------------------------------------------------------------

const char *platform_file_url_start(const char *absolute) {
  // Where '\\' separates, "\\server" or "//server" (either separator)
  // begins a network path.
  const bool unc = kPathSeparator == '\\' &&
                   (absolute[0] == '\\' || absolute[0] == '/') &&
                   (absolute[1] == '\\' || absolute[1] == '/');
  return unc ? "file:" : absolute[0] == '/' ? "file://" : "file:///";
}

// ---- Processors -------------------------------------------------------------

int platform_cpu_has_avx2(void) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  // A local static is made once, even when threads call at once. The
  // compiler's own check also asks the system whether it saves the 32-byte
  // registers (XGETBV), which the processor's word alone does not tell.
  static const int has_avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")
               ? 1
               : 0;
  }();
  return has_avx2;
#else
  return 0;
#endif
}

int platform_cpu_has_avx512_vbmi_gfni(void) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  // The compiler's check asks the system about the 64-byte and mask
  // registers too (XGETBV).
  static const int has_vbmi_gfni = [] {
    __builtin_cpu_init();
    return platform_cpu_has_avx2() && __builtin_cpu_supports("avx512f") &&
                   __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512vbmi") &&
                   __builtin_cpu_supports("gfni")
               ? 1
               : 0;
  }();
  return has_vbmi_gfni;
#else
  return 0;
#endif
}

// ---- Writing the page ------------------------------------------------------

FILE *platform_page_file(const PlatformPage *page) {
  return page->file;
}

// Removes the new file, if any, and frees `page`. Keeps errno.
static void page_free(PlatformPage *page) {
  int error = errno;
  if (page->temp != nullptr) {
    remove(page->temp);
  }
  free(page->temp);
  free(page->target);
  free(page);
  errno = error;
}

int platform_page_commit(PlatformPage *page) {
  // A write that failed earlier left its errno; nothing since has failed.
  int error = 0;
  if (ferror(page->file) || fflush(page->file) != 0) {
    error = errno != 0 ? errno : EIO;
  }
  if (fclose(page->file) != 0 && error == 0) {
    error = errno != 0 ? errno : EIO;
  }
  if (error == 0 && page->temp != nullptr) {
    error = platform_page_move(page->temp, page->target);
    if (error == 0) {
      free(page->temp);
      page->temp = nullptr;  // it is the page now
    }
  }
  page_free(page);
  platform_page_disarm();
  errno = error;
  return error == 0 ? 1 : 0;
}

void platform_page_abort(PlatformPage *page) {
  int error = errno;
  fclose(page->file);
  errno = error;
  page_free(page);
  platform_page_disarm();
}
