// SPDX-License-Identifier: MIT
// The joining of a directory path and a name (platform/platform.h), one set
// of rules for every system: only the separator differs.
#include <cstring>

#include "platform/alloc.h"
#include "platform/path_internal.h"
#include "platform/platform.h"

// Whether `c` is a separator: `separator`, or '/' where `slash_too`.
static bool is_separator(char c, char separator, bool slash_too) {
  return c == separator || (slash_too && c == '/');
}

size_t platform_path_join_room(size_t dir_length, size_t name_length) {
  return platform_size_add(platform_size_add(dir_length, name_length), 2);
}

size_t path_join_for(char separator, char *out, const char *dir,
                     size_t dir_length, const char *name, size_t name_length,
                     unsigned flags) {
  const bool slash_too =
      separator == '\\' && (flags & PLATFORM_JOIN_EITHER_SEPARATOR) != 0;
  const bool dir_ends =
      dir_length > 0 && is_separator(dir[dir_length - 1], separator, slash_too);
  const bool name_starts =
      name_length > 0 && is_separator(name[0], separator, slash_too);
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

size_t platform_path_join(char *out, const char *dir, size_t dir_length,
                          const char *name, size_t name_length,
                          unsigned flags) {
  return path_join_for(kPathSeparator, out, dir, dir_length, name, name_length,
                       flags);
}
