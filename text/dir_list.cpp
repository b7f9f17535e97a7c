// SPDX-License-Identifier: MIT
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

// Returns the listing pattern of `dir` as a new block: the path, a separator
// unless it ends in one, and "*.*". The part before "*.*" is the child
// prefix; its length goes to `*prefix_length`. The block has room for
// `extra` more bytes, so that a child name can later follow the prefix.
static char *make_pattern(const char *dir, size_t extra,
                          size_t *prefix_length) {
  size_t path_length = strlen(dir);
  // The path, a separator, "*.*" and the terminator fit in length + 5 bytes.
  char *pattern = static_cast<char *>(platform_xmalloc(
      platform_size_add(platform_size_add(path_length, 5), extra)));
  memcpy(pattern, dir, path_length);
  size_t at = path_length;
  if (path_length == 0 || dir[path_length - 1] != kPathSeparator) {
    pattern[at++] = kPathSeparator;
  }
  memcpy(pattern + at, kPatternTail, kPatternTailLength + 1);
  *prefix_length = at;
  return pattern;
}

// Lists `dir` once and calls `callback` with the full path of every entry
// that is not a directory, while the listing is open.
static void for_each_plain_entry(const char *dir, EntryCallback callback,
                                 void *user) {
  size_t prefix_length;
  char *pattern = make_pattern(dir, 0, &prefix_length);
  PlatformDirEntry entry;
  PlatformDir *listing = platform_find_first(pattern, &entry);
  if (listing != nullptr) {
    // The pattern without "*.*" is the child prefix: the path and exactly
    // one separator.
    pattern[prefix_length] = '\0';
    do {
      int selected = !entry.is_directory && !is_dot_entry(entry.name);
      if (selected) {
        size_t name_length = strlen(entry.name);
        char *child = static_cast<char *>(platform_xmalloc(platform_size_add(
            platform_size_add(prefix_length, name_length), 1)));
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
  for_each_plain_entry(dir, callback, user);
}

static void skip_entry(const char *path, void *user) {
  (void)path;
  (void)user;
}

void for_each_subdir(const char *dir, EntryCallback callback, void *user) {
  for_each_file_then_subdir(dir, skip_entry, callback, user);
}

// A child path under construction: the child prefix, then a name. One
// block serves every child of a directory, since each path is only lent to
// the callback for the duration of the call.
struct ChildPath {
  char *path;            // prefix, name, terminator
  size_t prefix_length;  // bytes of the prefix
  size_t capacity;       // bytes allocated for `path`
};

// Makes the block `*data` of `*capacity` bytes hold at least `needed`,
// keeping its bytes: at least twice as large, and no less than `needed`
// plus 256 bytes. Small minimums, since the walks built on the listing
// hold one block per level.
static void grow_block(char **data, size_t *capacity, size_t needed) {
  if (needed <= *capacity) {
    return;
  }
  size_t grown = platform_size_mul(*capacity, 2);
  if (grown < needed) {
    grown = platform_size_add(needed, 256);
  }
  *data = static_cast<char *>(platform_xrealloc(*data, grown));
  *capacity = grown;
}

static const char *child_named(ChildPath *child, const char *name,
                               size_t name_length) {
  grow_block(&child->path, &child->capacity,
             platform_size_add(
                 platform_size_add(child->prefix_length, name_length), 1));
  memcpy(child->path + child->prefix_length, name, name_length);
  child->path[child->prefix_length + name_length] = '\0';
  return child->path;
}

void for_each_file_then_subdir(const char *dir, EntryCallback on_file,
                               EntryCallback on_subdir, void *user) {
  // Room after the prefix for a typical name, so most children need no
  // growth of the block.
  constexpr size_t kNameRoom = 64;
  ChildPath child;
  child.path = make_pattern(dir, kNameRoom, &child.prefix_length);
  child.capacity = child.prefix_length + kPatternTailLength + 1 + kNameRoom;
  PlatformDirEntry entry;
  PlatformDir *listing = platform_find_first(child.path, &entry);
  if (listing == nullptr) {
    free(child.path);
    return;
  }
  // Subdirectories are walked only after every file of `dir` has been
  // handed on, as the two listings would do; their names wait here, each
  // with its terminator.
  char *names = nullptr;
  size_t names_length = 0;
  size_t names_capacity = 0;
  do {
    if (is_dot_entry(entry.name)) {
      continue;
    }
    size_t name_length = strlen(entry.name);
    if (!entry.is_directory) {
      on_file(child_named(&child, entry.name, name_length), user);
      continue;
    }
    size_t needed =
        platform_size_add(platform_size_add(names_length, name_length), 1);
    grow_block(&names, &names_capacity, needed);
    memcpy(names + names_length, entry.name, name_length + 1);
    names_length = needed;
  } while (platform_find_next(listing, &entry));
  // Closed before the subdirectories are handed on, so that a walk built on
  // this holds one listing at a time, whatever its depth.
  platform_find_close(listing);

  for (size_t at = 0; at < names_length;) {
    size_t name_length = strlen(names + at);
    on_subdir(child_named(&child, names + at, name_length), user);
    at += name_length + 1;
  }
  free(names);
  free(child.path);
}
