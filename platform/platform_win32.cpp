// SPDX-License-Identifier: MIT
// The installed platform layer for Windows: directory enumeration. The
// tool's own services are in tool_io_win32.cpp and tool_io_win32_files.cpp.
// Paths are byte strings in the ANSI code page, passed to the "A" calls as
// they are; nothing is converted.
#include <windows.h>

#include <cstdlib>

#include "platform/alloc.h"
#include "platform/platform.h"
#include "platform/win32_internal.h"

struct PlatformDir {
  HANDLE handle;          // the open enumeration
  WIN32_FIND_DATAA data;  // the current entry; its name is handed out
};

static void fill_entry(const PlatformDir *dir, PlatformDirEntry *entry) {
  entry->name = dir->data.cFileName;
  entry->is_directory = platform_win32_is_walkable_directory(dir->data);
}

PlatformDir *platform_find_first(const char *pattern, PlatformDirEntry *entry) {
  PlatformDir *dir = static_cast<PlatformDir *>(platform_xmalloc(sizeof *dir));
  dir->handle = FindFirstFileA(pattern, &dir->data);
  if (dir->handle == INVALID_HANDLE_VALUE) {
    free(dir);
    return nullptr;
  }
  fill_entry(dir, entry);
  return dir;
}

int platform_find_next(PlatformDir *dir, PlatformDirEntry *entry) {
  if (!FindNextFileA(dir->handle, &dir->data)) {
    return 0;
  }
  fill_entry(dir, entry);
  return 1;
}

void platform_find_close(PlatformDir *dir) {
  FindClose(dir->handle);
  free(dir);
}
