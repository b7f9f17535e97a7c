#include "text/dir_list.h"

#include <cstdlib>
#include <cstring>

#include "platform/alloc.h"
#include "platform/platform.h"

static const char kPatternTail[] = "*.*";
static constexpr size_t kPatternTailLength = sizeof kPatternTail - 1;

static int is_dot_entry(const char *name) {
  return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

// Lists `dir` once and calls `callback` with the full path of every entry
// whose directory flag equals `want_directories`; "." and ".." are never
// passed on. The two public operations differ only in that flag.
static void for_each_entry(const char *dir, int want_directories,
                           EntryCallback callback, void *user) {
  size_t path_length = strlen(dir);
  // The path, a separator, "*.*" and the terminator fit in length + 5 bytes.
  char *pattern = static_cast<char *>(xmalloc(size_add(path_length, 5)));
  memcpy(pattern, dir, path_length);
  size_t at = path_length;
  if (path_length == 0 || dir[path_length - 1] != kPathSeparator) {
    pattern[at++] = kPathSeparator;
  }
  memcpy(pattern + at, kPatternTail, kPatternTailLength + 1);

  PlatformDirEntry entry;
  PlatformDir *listing = platform_find_first(pattern, &entry);
  if (listing != nullptr) {
    // The pattern without "*.*" is the child prefix: the path and exactly
    // one separator.
    size_t prefix_length = at;
    pattern[prefix_length] = '\0';
    do {
      int selected = (entry.is_directory != 0) == (want_directories != 0) &&
                     !is_dot_entry(entry.name);
      if (selected) {
        size_t name_length = strlen(entry.name);
        char *child = static_cast<char *>(
            xmalloc(size_add(size_add(path_length, name_length), 2)));
        memcpy(child, pattern, prefix_length);
        memcpy(child + prefix_length, entry.name, name_length + 1);
        callback(child, user);
        free(child);
      }
    } while (platform_find_next(listing, &entry));
    platform_find_close(listing);
  }
  free(pattern);
}

void for_each_file(const char *dir, EntryCallback callback, void *user) {
  for_each_entry(dir, 0, callback, user);
}

void for_each_subdir(const char *dir, EntryCallback callback, void *user) {
  for_each_entry(dir, 1, callback, user);
}
