// SPDX-License-Identifier: MIT
// What the Windows files of the installed platform library and of the
// tool's platform library share. Built in, never installed; included only
// where _WIN32 is defined.
#ifndef SRCSEARCH_PLATFORM_WIN32_INTERNAL_H_
#define SRCSEARCH_PLATFORM_WIN32_INTERNAL_H_

#include <windows.h>

// A directory that is a symbolic link or a junction is reported as no
// directory, so a walk never follows one back into its own tree. Other
// reparse points on directories (cloud-file placeholders, deduplicated
// folders) hold real content and stay directories.
static inline int platform_win32_is_walkable_directory(
    const WIN32_FIND_DATAA &data) {
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return 0;
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // For a reparse point the enumeration stores its tag in dwReserved0.
    DWORD tag = data.dwReserved0;
    if (tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT) {
      return 0;
    }
  }
  return 1;
}

#endif  // SRCSEARCH_PLATFORM_WIN32_INTERNAL_H_
