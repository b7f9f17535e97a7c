// SPDX-License-Identifier: MIT
#include "text/dir_list.h"

#include <cstring>

#include "platform/alloc.h"
#include "platform/platform.h"
#include "text/byte_buf.h"

static const char kPatternTail[] = "*.*";
static constexpr size_t kPatternTailLength = sizeof kPatternTail - 1;

static int is_dot_entry(const char *name) {
  return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

// Puts the listing pattern of `dir` in the empty buffer `path`: the path, a
// separator unless it ends in one, and "*.*". The part before "*.*" is the
// child prefix, and its length is returned: a child's path is the prefix
// and its name. Room for `name_room` more bytes is reserved, so that most
// children need no growth of the block.
static size_t make_pattern(ByteBuf *path, const char *dir, size_t name_room) {
  size_t dir_length = strlen(dir);
  // The path, a separator, "*.*" and the terminator, and the names' room.
  char *out = bytebuf_reserve(
      path,
      platform_size_add(platform_path_join_room(dir_length, kPatternTailLength),
                        name_room));
  path->length = platform_path_join(out, dir, dir_length, kPatternTail,
                                    kPatternTailLength, 0);
  return path->length - kPatternTailLength;
}

// Makes `path` the child prefix (its first `prefix_length` bytes) followed
// by `name`, and returns it as a string, valid until `path` changes.
static const char *child_named(ByteBuf *path, size_t prefix_length,
                               const char *name, size_t name_length) {
  bytebuf_truncate(path, prefix_length);
  bytebuf_append(path, name, name_length);
  return bytebuf_text(path);
}

// Room after the prefix for a typical name.
static constexpr size_t kNameRoom = 64;

void for_each_file(const char *dir, EntryCallback callback, void *user) {
  ByteBuf path = bytebuf_init();
  size_t prefix_length = make_pattern(&path, dir, kNameRoom);
  PlatformDirEntry entry;
  PlatformDir *listing = platform_find_first(bytebuf_text(&path), &entry);
  if (listing != nullptr) {
    do {
      if (!entry.is_directory && !is_dot_entry(entry.name)) {
        callback(
            child_named(&path, prefix_length, entry.name, strlen(entry.name)),
            user);
      }
    } while (platform_find_next(listing, &entry));
    platform_find_close(listing);
  }
  bytebuf_release(&path);
}

static void skip_entry(const char *path, void *user) {
  (void)path;
  (void)user;
}

void for_each_subdir(const char *dir, EntryCallback callback, void *user) {
  for_each_file_then_subdir(dir, skip_entry, callback, user);
}

void for_each_file_then_subdir(const char *dir, EntryCallback on_file,
                               EntryCallback on_subdir, void *user) {
  // One block serves every child of `dir`, since each path is only lent to
  // the callback for the duration of the call.
  ByteBuf path = bytebuf_init();
  size_t prefix_length = make_pattern(&path, dir, kNameRoom);
  PlatformDirEntry entry;
  PlatformDir *listing = platform_find_first(bytebuf_text(&path), &entry);
  if (listing == nullptr) {
    bytebuf_release(&path);
    return;
  }
  // Subdirectories are walked only after every file of `dir` has been
  // handed on, as the two listings would do; their names wait here, each
  // with its terminator.
  ByteBuf names = bytebuf_init();
  do {
    if (is_dot_entry(entry.name)) {
      continue;
    }
    size_t name_length = strlen(entry.name);
    if (!entry.is_directory) {
      on_file(child_named(&path, prefix_length, entry.name, name_length), user);
      continue;
    }
    bytebuf_append(&names, entry.name, platform_size_add(name_length, 1));
  } while (platform_find_next(listing, &entry));
  // Closed before the subdirectories are handed on, so that a walk built on
  // this holds one listing at a time, whatever its depth.
  platform_find_close(listing);

  for (size_t at = 0; at < names.length;) {
    size_t name_length = strlen(names.data + at);
    on_subdir(child_named(&path, prefix_length, names.data + at, name_length),
              user);
    at += name_length + 1;
  }
  bytebuf_release(&names);
  bytebuf_release(&path);
}
