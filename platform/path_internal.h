// SPDX-License-Identifier: MIT
// Internal to the platform library and its tests: platform_path_join() for
// a named separator, so that the rules of every system are tested on any
// host. Built in, never installed.
#ifndef SRCSEARCH_PLATFORM_PATH_INTERNAL_H_
#define SRCSEARCH_PLATFORM_PATH_INTERNAL_H_

#include <stddef.h>

// platform_path_join() where the separator is `separator` ('/' or '\\')
// instead of kPathSeparator: PLATFORM_JOIN_EITHER_SEPARATOR lets '/' count
// too where it is '\\'.
size_t path_join_for(char separator, char *out, const char *dir,
                     size_t dir_length, const char *name, size_t name_length,
                     unsigned flags);

#endif  // SRCSEARCH_PLATFORM_PATH_INTERNAL_H_
