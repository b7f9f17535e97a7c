// SPDX-License-Identifier: MIT
#include "app/walk/walk.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/console.h"
#include "app/term_list.h"
#include "dynarray/dynarray.h"
#include "platform/alloc.h"
#include "platform/platform.h"
#include "platform/tool_io.h"
#include "text/str.h"

// "dailysrc" followed by the separator. It matches every directory below one
// whose name ends in "dailysrc", but not that directory itself: the paths
// the walk builds carry no trailing separator (only a root may).
static const char kSkipText[] = {
    'd', 'a', 'i', 'l', 'y', 's', 'r', 'c', kPathSeparator, '\0'};
static const char kSourceSuffix[] = ".c";
static constexpr size_t kSourceSuffixLength = sizeof kSourceSuffix - 1;

// A path that grows and shrinks with the walk: the directory being walked,
// and after it, while a child is handed on, one separator and the child's
// name.
struct WalkPath {
  char *text;       // the path, NUL-terminated
  size_t length;    // bytes before the terminator
  size_t capacity;  // bytes allocated for `text`
};

// One directory on the way down from the root: the subdirectories of its
// listing that are still to be walked.
struct Level {
  char *names;            // the subdirectory names, each with its terminator
  size_t names_length;    // bytes of `names` in use
  size_t names_capacity;  // bytes allocated for `names`
  size_t next;            // offset in `names` of the next one to walk
  size_t path_length;     // length of this directory's path
  PlatformDirId id;       // its identity, to climb back to it safely
  bool has_id;            // whether `id` has been taken
};

// Where the walk hands the path of each source file.
struct SourceTaker {
  SourceTake take;
  void *user;
};

// What the listing of one directory needs while its entries arrive.
struct Listing {
  WalkPath *path;            // the directory's path, children are appended
  Level *level;              // where the subdirectory names go
  const SourceTaker *taker;  // where the source files go
};

// Makes the block `*data` of `*capacity` bytes hold at least `needed`,
// keeping its bytes: at least twice as large, and no less than `needed`
// and 64 bytes. Small minimums, since a deep walk holds one block per level.
static void grow_block(char **data, size_t *capacity, size_t needed) {
  if (needed <= *capacity) {
    return;
  }
  size_t grown = platform_size_mul(*capacity, 2);
  if (grown < needed) {
    grown = platform_size_add(needed, 64);
  }
  *data = static_cast<char *>(platform_xrealloc(*data, grown));
  *capacity = grown;
}

static void set_length(WalkPath *path, size_t length) {
  path->length = length;
  path->text[length] = '\0';
}

// Appends the separator, unless the path ends in one already, and `name`:
// the child path a directory listing builds.
static void append_child(WalkPath *path, const char *name) {
  size_t name_length = strlen(name);
  grow_block(
      &path->text, &path->capacity,
      platform_size_add(platform_size_add(path->length, name_length), 2));
  size_t at = path->length;
  if (at == 0 || path->text[at - 1] != kPathSeparator) {
    path->text[at++] = kPathSeparator;
  }
  memcpy(path->text + at, name, name_length + 1);
  path->length = at + name_length;
}

// Whether the last two characters of `path` are ".c" in either case.
static bool is_source_path(const char *path) {
  size_t length = strlen(path);
  return length >= kSourceSuffixLength &&
         platform_strcmpi(path + length - kSourceSuffixLength, kSourceSuffix) ==
             0;
}

static int is_dot_entry(const char *name) {
  return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

// Hands a file to the file list at once and keeps a subdirectory's name
// for later, so that every file of a directory comes before its subtrees.
static void take_entry(const PlatformListEntry *entry, void *user) {
  if (is_dot_entry(entry->name)) {
    return;
  }
  Listing *listing = static_cast<Listing *>(user);
  if (!entry->is_directory) {
    size_t dir_length = listing->path->length;
    append_child(listing->path, entry->name);
    if (is_source_path(listing->path->text)) {
      listing->taker->take(listing->path->text, entry->is_regular,
                           listing->taker->user);
    }
    set_length(listing->path, dir_length);
    return;
  }
  Level *level = listing->level;
  size_t name_size = strlen(entry->name) + 1;
  size_t needed = platform_size_add(level->names_length, name_size);
  grow_block(&level->names, &level->names_capacity, needed);
  memcpy(level->names + level->names_length, entry->name, name_size);
  level->names_length = needed;
}

static void report_unsearched(const char *path, int error) {
  console_flush(stdout);
  fprintf(stderr, "srcsearch: cannot search %s: %s\n", path,
          platform_error_text(error));
}

// Lists the open directory `dir`, whose path `path` holds, into a new
// level on top of `levels`: its source files go to `taker`, its
// subdirectories wait in the level. Returns false when the listing ended
// early, after saying so.
static bool push_level(PlatformDirHandle *dir, WalkPath *path,
                       const SourceTaker *taker, Level **levels, size_t *depth,
                       size_t *capacity) {
  if (*depth == *capacity) {
    *capacity = *capacity == 0 ? 16 : platform_size_mul(*capacity, 2);
    *levels = static_cast<Level *>(platform_xrealloc(
        *levels, platform_size_mul(*capacity, sizeof **levels)));
  }
  Level *level = &(*levels)[(*depth)++];
  level->names = nullptr;
  level->names_length = 0;
  level->names_capacity = 0;
  level->next = 0;
  level->path_length = path->length;
  level->has_id = false;
  Listing listing = {path, level, taker};
  int error = platform_dir_list(dir, take_entry, &listing);
  if (error != 0) {
    report_unsearched(path->text, error);
    return false;
  }
  return true;
}

// Opens the root `dir` for listing: the path with the separator after it,
// as a listing pattern names it, so that the empty root is the top
// directory of the file system.
static PlatformDirHandle *open_root(const char *dir, int *error) {
  WalkPath top = {nullptr, 0, 0};
  size_t length = strlen(dir);
  top.capacity = platform_size_add(length, 2);
  top.text = static_cast<char *>(platform_xmalloc(top.capacity));
  memcpy(top.text, dir, length + 1);
  top.length = length;
  if (length == 0 || dir[length - 1] != kPathSeparator) {
    top.text[top.length++] = kPathSeparator;
    top.text[top.length] = '\0';
  }
  PlatformDirHandle *handle = platform_dir_open(top.text, error);
  free(top.text);
  return handle;
}

static void collect_listed_file(const char *path, int listed_regular,
                                void *files) {
  (void)listed_regular;
  collect_source_file(path, files);
}

bool scan_root(const char *dir, DynArray *files) {
  return scan_root_to(dir, collect_listed_file, files);
}

bool scan_root_to(const char *dir, SourceTake take, void *user) {
  const SourceTaker taker = {take, user};
  if (str_find_nocase(dir, kSkipText) != nullptr) {
    return true;
  }
  console_print(stdout, "Scanning %s\n", dir);
  int error = 0;
  PlatformDirHandle *current = open_root(dir, &error);
  if (current == nullptr) {
    report_unsearched(dir, error);
    return false;
  }
  bool complete = true;
  WalkPath path = {nullptr, 0, 0};
  path.capacity = platform_size_add(strlen(dir), 64);
  path.text = static_cast<char *>(platform_xmalloc(path.capacity));
  memcpy(path.text, dir, strlen(dir) + 1);
  path.length = strlen(dir);
  Level *levels = nullptr;
  size_t depth = 0;
  size_t capacity = 0;
  if (!push_level(current, &path, &taker, &levels, &depth, &capacity)) {
    complete = false;
  }
  // Depth-first and pre-order without recursion: the levels hold what is
  // left of each directory on the way down, and only one directory is open
  // at a time. Climbing back goes through "..", in one step and only to a
  // directory with a subdirectory left, so a deep tree never costs a path
  // the system would have to resolve whole.
  size_t current_level = 0;  // the level whose directory `current` is
  while (depth > 0) {
    Level *level = &levels[depth - 1];
    if (level->next >= level->names_length) {
      free(level->names);
      --depth;
      continue;
    }
    if (current_level > depth - 1) {
      // Back up to this level's directory in one step. The levels above
      // were left, but their records still hold their paths.
      set_length(&path, level->path_length);
      PlatformDirHandle *reopened = platform_dir_open_ancestor(
          level->has_id ? current : nullptr, current_level - (depth - 1),
          level->id, path.text, &error);
      platform_dir_close(current);
      current = reopened;
      current_level = depth - 1;
      if (current == nullptr) {
        report_unsearched(path.text, error);
        complete = false;
      }
    }
    const char *name = level->names + level->next;
    level->next += strlen(name) + 1;
    set_length(&path, level->path_length);
    append_child(&path, name);
    if (str_find_nocase(path.text, kSkipText) != nullptr) {
      continue;
    }
    console_print(stdout, "Scanning %s\n", path.text);
    if (current == nullptr) {
      continue;  // its directory could not be opened again; said already
    }
    if (level->next < level->names_length && !level->has_id) {
      // The walk comes back here for the next subdirectory: the identity
      // tells whether the way back still leads here.
      level->id = platform_dir_id(current);
      level->has_id = true;
    }
    PlatformDirHandle *child =
        platform_dir_open_child(current, name, path.text, &error);
    if (child == nullptr) {
      // A subdirectory the user may not read, or one that went away since
      // its parent was listed, is left out quietly.
      if (!platform_error_is_denied(error) && !platform_error_is_gone(error)) {
        report_unsearched(path.text, error);
        complete = false;
      }
      continue;
    }
    platform_dir_close(current);
    current = child;
    current_level = depth;
    if (!push_level(current, &path, &taker, &levels, &depth, &capacity)) {
      complete = false;
    }
  }
  platform_dir_close(current);
  free(levels);
  free(path.text);
  return complete;
}

void scan_tree(const char *dir, void *files) {
  scan_root(dir, static_cast<DynArray *>(files));
}

void collect_source_file(const char *path, void *files) {
  if (!is_source_path(path)) {
    return;
  }
  term_list_append(static_cast<DynArray *>(files), path);
}
