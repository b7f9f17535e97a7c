// SPDX-License-Identifier: MIT
// Internal to the platform library and its tests: platform_path_join() for
// a named separator, so that the rules of every system are tested on any
// host. Inline, so that the library exports nothing beyond its installed
// headers. Built in, never installed.
#ifndef SRCSEARCH_PLATFORM_PATH_INTERNAL_H_
#define SRCSEARCH_PLATFORM_PATH_INTERNAL_H_

#include <cstddef>
#include <cstring>

#include "platform/platform.h"

namespace {

// Whether `c` is a separator: `separator`, or '/' where `slash_too`.
inline bool is_path_separator(char c, char separator, bool slash_too) {
  return c == separator || (slash_too && c == '/');
}

// platform_path_join() where the separator is `separator` ('/' or '\\')
// instead of kPathSeparator: PLATFORM_JOIN_EITHER_SEPARATOR lets '/' count
// too where it is '\\'.
inline size_t path_join_with(char separator, char *out, const char *dir,
                             size_t dir_length, const char *name,
                             size_t name_length, unsigned flags) {
  const bool slash_too =
      separator == '\\' && (flags & PLATFORM_JOIN_EITHER_SEPARATOR) != 0;
  const bool dir_ends =
      dir_length > 0 &&
      is_path_separator(dir[dir_length - 1], separator, slash_too);
  const bool name_starts =
      name_length > 0 && is_path_separator(name[0], separator, slash_too);
  if (out != dir) {
    memcpy(out, dir, dir_length);
  }
  size_t at = dir_length;
  if (dir_ends && name_starts) {
    // One separator between them, not two.
    ++name;
    --name_length;
  } else if (!dir_ends && !name_starts &&
             !(dir_length == 0 && (flags & PLATFORM_JOIN_EMPTY_IS_HERE) != 0)) {
    out[at++] = separator;
  }
  memcpy(out + at, name, name_length);
  at += name_length;
  out[at] = '\0';
  return at;
}

}  // namespace

#endif  // SRCSEARCH_PLATFORM_PATH_INTERNAL_H_
