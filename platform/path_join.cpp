// SPDX-License-Identifier: MIT
// The joining of a directory path and a name (platform/platform.h), one set
// of rules for every system: only the separator differs.
#include "platform/alloc.h"
#include "platform/path_internal.h"
#include "platform/platform.h"

size_t platform_path_join_room(size_t dir_length, size_t name_length) {
  return platform_size_add(platform_size_add(dir_length, name_length), 2);
}

size_t platform_path_join(char *out, const char *dir, size_t dir_length,
                          const char *name, size_t name_length,
                          unsigned flags) {
  return path_join_with(kPathSeparator, out, dir, dir_length, name, name_length,
                        flags);
}
