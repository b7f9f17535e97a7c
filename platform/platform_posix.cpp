// SPDX-License-Identifier: MIT
// The installed platform layer for POSIX systems (Linux, macOS and the
// BSDs): directory enumeration. The tool's own services are in
// tool_io_posix.cpp.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/alloc.h"
#include "platform/platform.h"

struct PlatformDir {
  DIR *stream;   // the open directory
  char *prefix;  // "dir/": the pattern without "*.*", for lstat()
};

static const char kPatternTail[] = "*.*";
static constexpr size_t kPatternTailLength = sizeof kPatternTail - 1;

// Whether the entry named `name` in the listing is a directory. The type
// comes from the entry itself where the file system reports it; lstat()
// decides only where it does not. A symbolic link is never a directory.
static int entry_is_directory(const PlatformDir *dir, const dirent *entry) {
#ifdef DT_DIR
  if (entry->d_type != DT_UNKNOWN) {
    return entry->d_type == DT_DIR;
  }
#endif
  size_t prefix_length = strlen(dir->prefix);
  size_t name_length = strlen(entry->d_name);
  char *path = static_cast<char *>(platform_xmalloc(
      platform_size_add(platform_size_add(prefix_length, name_length), 1)));
  memcpy(path, dir->prefix, prefix_length);
  memcpy(path + prefix_length, entry->d_name, name_length + 1);
  struct stat info;
  int is_directory = lstat(path, &info) == 0 && S_ISDIR(info.st_mode);
  free(path);
  return is_directory;
}

static int read_entry(PlatformDir *dir, PlatformDirEntry *entry) {
  errno = 0;
  const dirent *found = readdir(dir->stream);
  if (found == nullptr) {
    return 0;
  }
  entry->name = found->d_name;
  entry->is_directory = entry_is_directory(dir, found);
  return 1;
}

PlatformDir *platform_find_first(const char *pattern, PlatformDirEntry *entry) {
  size_t length = strlen(pattern);
  if (length < kPatternTailLength ||
      strcmp(pattern + length - kPatternTailLength, kPatternTail) != 0) {
    return nullptr;
  }
  size_t prefix_length = length - kPatternTailLength;
  char *prefix = static_cast<char *>(
      platform_xmalloc(platform_size_add(prefix_length, 1)));
  memcpy(prefix, pattern, prefix_length);
  prefix[prefix_length] = '\0';
  // "dir/" names the directory itself; an empty prefix cannot occur, since a
  // pattern always holds a separator before "*.*".
  DIR *stream = opendir(prefix_length > 0 ? prefix : ".");
  if (stream == nullptr) {
    free(prefix);
    return nullptr;
  }
  PlatformDir *dir = static_cast<PlatformDir *>(platform_xmalloc(sizeof *dir));
  dir->stream = stream;
  dir->prefix = prefix;
  if (!read_entry(dir, entry)) {
    platform_find_close(dir);
    return nullptr;
  }
  return dir;
}

int platform_find_next(PlatformDir *dir, PlatformDirEntry *entry) {
  return read_entry(dir, entry);
}

void platform_find_close(PlatformDir *dir) {
  closedir(dir->stream);
  free(dir->prefix);
  free(dir);
}
