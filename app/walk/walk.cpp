// SPDX-License-Identifier: MIT
#include "app/walk/walk.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/budget.h"
#include "app/console.h"
#include "app/term_list.h"
#include "dynarray/dynarray.h"
#include "platform/alloc.h"
#include "platform/platform.h"
#include "platform/tool_io.h"
#include "text/byte_buf.h"
#include "text/str.h"

// "dailysrc" followed by the separator. It matches every directory below one
// whose name ends in "dailysrc", but not that directory itself: the paths
// the walk builds carry no trailing separator (only a root may).
static const char kSkipText[] = {
    'd', 'a', 'i', 'l', 'y', 's', 'r', 'c', kPathSeparator, '\0'};
static const char kSourceSuffix[] = ".c";
static constexpr size_t kSourceSuffixLength = sizeof kSourceSuffix - 1;

// One directory on the way down from the root: the subdirectories of its
// listing that are still to be walked.
struct Level {
  ByteBuf names;       // the subdirectory names, each with its terminator
  size_t next;         // offset in `names` of the next one to walk
  size_t path_length;  // length of this directory's path
  PlatformDirId id;    // its identity, to climb back to it safely
};

// Where the walk hands the path of each source file.
struct SourceTaker {
  SourceTake take;
  void *user;
  const SourceRoot *root;    // the root being walked
  const WalkFilter *filter;  // never null
};

// The filter of a walk that is given none: ".c" files, every directory.
static const WalkFilter kPlainFilter = {nullptr, nullptr};

// Sets `top` to the root `dir` with the separator after it, as a listing
// pattern names it, so that the empty root is the top directory of the
// file system.
static void root_top(ByteBuf *top, const char *dir) {
  size_t dir_length = strlen(dir);
  bytebuf_reset(top);
  char *out = bytebuf_reserve(top, platform_path_join_room(dir_length, 0));
  top->length = platform_path_join(out, dir, dir_length, "", 0, 0);
}

// A root's identity, taken before any walk, and whether a walk has entered
// that directory yet.
struct RootDir {
  PlatformDirId id;  // never {0, 0}
  bool reached;      // entered already, as a root or below one
};

// The directories a walk has entered, by identity, so that one reached
// again (through overlapping or repeated roots, or a directory mounted
// inside itself) is not walked twice. The roots' identities are known up
// front and kept whatever else fits, so that overlapping and repeated
// roots stay exact; every other directory goes to an open-addressing table
// whose free slots hold the identity {0, 0}, which no directory has. The
// roots and the table together take at most the limit the set is made
// with, the table's old and new slots at once while it grows; a table that
// cannot grow within them fills to three quarters and then keeps nothing more.
// A platform that gives every directory the identity {0, 0} cannot tell them
// apart, and nothing is kept.
struct SeenDirs {
  PlatformDirId *slots;  // `capacity` of them, or null
  size_t capacity;       // a power of two, or 0
  size_t count;          // identities kept in the table
  RootDir *roots;        // the roots' identities, each once, or null
  size_t root_count;     // how many `roots` holds
  size_t table_limit;    // bytes the table may take: what the roots leave
};

// The slots of a first table, when the limit allows that many.
static constexpr size_t kFirstSeenSlots = 64;

// An empty set that may take `limit` bytes, with room for `roots` root
// identities made first out of the same bytes. The roots are kept even
// when they alone take more: they are few, fewer bytes than their paths,
// and what keeps overlapping roots exact.
static SeenDirs seen_dirs_init(size_t limit, size_t roots) {
  SeenDirs seen = {nullptr, 0, 0, nullptr, 0, limit};
  if (roots > 0) {
    size_t bytes = platform_size_mul(roots, sizeof *seen.roots);
    seen.roots = static_cast<RootDir *>(platform_xmalloc(bytes));
    seen.table_limit = limit > bytes ? limit - bytes : 0;
  }
  return seen;
}

static void seen_dirs_free(SeenDirs *seen) {
  free(seen->slots);
  free(seen->roots);
  *seen = seen_dirs_init(0, 0);
}

static bool is_no_id(PlatformDirId id) {
  return id.device == 0 && id.inode == 0;
}

static bool is_same_id(PlatformDirId a, PlatformDirId b) {
  return a.device == b.device && a.inode == b.inode;
}

// The slot of `id` in `slots` (of `capacity`, a power of two): where it is,
// or the free slot where it would go.
static size_t seen_slot(const PlatformDirId *slots, size_t capacity,
                        PlatformDirId id) {
  uint64_t hash =
      (id.inode ^ (id.device * 0x9E3779B97F4A7C15u)) * 0xFF51AFD7ED558CCDu;
  size_t at = static_cast<size_t>(hash >> 32) & (capacity - 1);
  while (!is_no_id(slots[at]) && !is_same_id(slots[at], id)) {
    at = (at + 1) & (capacity - 1);
  }
  return at;
}

// Whether the table has a slot for one more identity: at most half full,
// so that a search ends soon at a free slot, grown when that keeps within
// the limit; else up to three quarters full, which still leaves a free slot
// to end every search.
static bool seen_dirs_room(SeenDirs *seen) {
  if (2 * (seen->count + 1) > seen->capacity) {
    size_t room_slots = seen->table_limit / sizeof *seen->slots;
    size_t capacity = seen->capacity * 2;
    if (seen->capacity == 0) {
      capacity = kFirstSeenSlots;
      while (capacity > 1 && capacity > room_slots) {
        capacity /= 2;
      }
    }
    // The old slots are still held while the new ones fill.
    if (capacity <= room_slots && seen->capacity <= room_slots - capacity) {
      PlatformDirId *slots = static_cast<PlatformDirId *>(
          platform_xmalloc(platform_size_mul(capacity, sizeof *slots)));
      memset(slots, 0, capacity * sizeof *slots);
      for (size_t i = 0; i < seen->capacity; ++i) {
        if (!is_no_id(seen->slots[i])) {
          slots[seen_slot(slots, capacity, seen->slots[i])] = seen->slots[i];
        }
      }
      free(seen->slots);
      seen->slots = slots;
      seen->capacity = capacity;
    }
  }
  return 4 * (seen->count + 1) <= 3 * seen->capacity;
}

// Keeps the identity of the root `dir`, when it can be had and is not kept
// already, before any walk. A root the walk leaves out (below a "dailysrc"
// directory) or cannot open gets none; its walk says why.
static void seen_dirs_know_root(SeenDirs *seen, const char *dir) {
  if (str_find_nocase(dir, kSkipText) != nullptr) {
    return;
  }
  int error = 0;
  ByteBuf top = bytebuf_init();
  root_top(&top, dir);
  PlatformDirHandle *handle = platform_dir_open(top.data, &error);
  bytebuf_release(&top);
  if (handle == nullptr) {
    return;
  }
  PlatformDirId id = platform_dir_id(handle);
  platform_dir_close(handle);
  if (is_no_id(id)) {
    return;
  }
  for (size_t i = 0; i < seen->root_count; ++i) {
    if (is_same_id(seen->roots[i].id, id)) {
      return;
    }
  }
  seen->roots[seen->root_count++] = {id, false};
}

// Whether the directory of identity `id`, whose ancestors within its root's
// walk are the `depth` directories of `levels`, is to be walked: true, and
// kept, when it is new, or when its identity tells nothing ({0, 0});
// false when it was entered before. A root is told exactly, whatever the
// table holds. Once the table is full, a directory it does not hold is
// walked unless it is one of its own ancestors, so that a directory
// mounted inside itself never makes the walk endless; one reached twice
// through a mount elsewhere is then walked twice.
static bool seen_dirs_enter(SeenDirs *seen, PlatformDirId id,
                            const Level *levels, size_t depth) {
  if (is_no_id(id)) {
    return true;
  }
  for (size_t i = 0; i < seen->root_count; ++i) {
    if (is_same_id(seen->roots[i].id, id)) {
      if (seen->roots[i].reached) {
        return false;
      }
      seen->roots[i].reached = true;
      return true;
    }
  }
  if (seen->capacity > 0 &&
      !is_no_id(seen->slots[seen_slot(seen->slots, seen->capacity, id)])) {
    return false;
  }
  if (seen_dirs_room(seen)) {
    seen->slots[seen_slot(seen->slots, seen->capacity, id)] = id;
    ++seen->count;
    return true;
  }
  for (size_t i = 0; i < depth; ++i) {
    if (is_same_id(levels[i].id, id)) {
      return false;
    }
  }
  return true;
}

// What the listing of one directory needs while its entries arrive.
struct Listing {
  ByteBuf *path;             // the directory's path, kept NUL-terminated;
                             // children are appended
  Level *level;              // where the subdirectory names go
  const SourceTaker *taker;  // where the source files go
};

// Cuts `path` to `length` bytes, NUL-terminated.
static void set_length(ByteBuf *path, size_t length) {
  bytebuf_truncate(path, length);
  bytebuf_text(path);
}

// Appends the separator, unless the path ends in one already, and `name`:
// the child path a directory listing builds (platform_path_join(), the
// empty path the top directory), NUL-terminated.
static void append_child(ByteBuf *path, const char *name) {
  size_t name_length = strlen(name);
  // The directory is in place: the room is for the separator, the name and
  // the terminator.
  bytebuf_reserve(path, platform_path_join_room(0, name_length));
  path->length = platform_path_join(path->data, path->data, path->length, name,
                                    name_length, 0);
}

// Whether the last two characters of `path` are ".c" in either case.
static bool is_source_path(const char *path) {
  size_t length = strlen(path);
  return length >= kSourceSuffixLength &&
         platform_strcmpi(path + length - kSourceSuffixLength, kSourceSuffix) ==
             0;
}

// Whether the file name `name` ends in one of the file types of `filter`,
// ASCII case ignored; in ".c" when it names none.
static bool is_source_name(const char *name, const WalkFilter *filter) {
  const DynArray *types = filter->file_types;
  if (types == nullptr || types->count == 0) {
    return is_source_path(name);
  }
  size_t length = strlen(name);
  for (uint32_t i = 0; i < types->count; ++i) {
    const char *type = term_list_at(types, i);
    size_t type_length = strlen(type);
    if (type_length <= length &&
        platform_strcmpi(name + length - type_length, type) == 0) {
      return true;
    }
  }
  return false;
}

// Whether the directory name `name` is one of the skip list of `filter`,
// whole and with ASCII case ignored.
static bool is_skipped_dir(const char *name, const WalkFilter *filter) {
  const DynArray *skip = filter->skip_dirs;
  if (skip == nullptr) {
    return false;
  }
  for (uint32_t i = 0; i < skip->count; ++i) {
    if (platform_strcmpi(name, term_list_at(skip, i)) == 0) {
      return true;
    }
  }
  return false;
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
    if (!is_source_name(entry->name, listing->taker->filter)) {
      return;
    }
    size_t dir_length = listing->path->length;
    append_child(listing->path, entry->name);
    listing->taker->take(listing->path->data, entry->is_regular,
                         listing->taker->root, listing->taker->user);
    set_length(listing->path, dir_length);
    return;
  }
  bytebuf_append(&listing->level->names, entry->name, strlen(entry->name) + 1);
}

static void report_unsearched(const char *path, int error) {
  console_flush(stdout);
  ByteBuf shown = bytebuf_init();
  fprintf(stderr, "srcsearch: cannot search %s: %s\n",
          console_shown(stderr, path, &shown), platform_error_text(error));
  bytebuf_release(&shown);
}

// Prints the "Scanning" line of the directory at `path`.
static void print_scanning(const char *path) {
  ByteBuf shown = bytebuf_init();
  console_print(stdout, "Scanning %s\n", console_shown(stdout, path, &shown));
  bytebuf_release(&shown);
}

// Lists the open directory `dir`, whose path `path` holds and whose
// identity is `id`, into a new level on top of `levels`: its source files
// go to `taker`, its subdirectories wait in the level. Returns false when
// the listing ended early, after saying so.
static bool push_level(PlatformDirHandle *dir, PlatformDirId id, ByteBuf *path,
                       const SourceTaker *taker, Level **levels, size_t *depth,
                       size_t *capacity) {
  if (*depth == *capacity) {
    *capacity = *capacity == 0 ? 16 : platform_size_mul(*capacity, 2);
    *levels = static_cast<Level *>(platform_xrealloc(
        *levels, platform_size_mul(*capacity, sizeof **levels)));
  }
  Level *level = &(*levels)[(*depth)++];
  level->names = bytebuf_init();
  level->next = 0;
  level->path_length = path->length;
  // The identity tells whether the way back up still leads here.
  level->id = id;
  Listing listing = {path, level, taker};
  int error = platform_dir_list(dir, take_entry, &listing);
  if (error != 0) {
    report_unsearched(path->data, error);
    return false;
  }
  return true;
}

static void collect_listed_file(const char *path, int listed_regular,
                                const SourceRoot *root, void *files) {
  (void)listed_regular;
  (void)root;
  collect_source_file(path, files);
}

bool scan_root(const char *dir, DynArray *files) {
  return scan_root_to(dir, collect_listed_file, files);
}

// scan_root_to() that walks no directory of `seen` and adds to it every
// directory it enters; `walker` gives the take and its user.
static bool walk_root(const char *dir, const SourceTaker &walker,
                      SeenDirs *seen) {
  if (str_find_nocase(dir, kSkipText) != nullptr) {
    return true;
  }
  int error = 0;
  ByteBuf top = bytebuf_init();
  root_top(&top, dir);
  PlatformDirHandle *current = platform_dir_open(top.data, &error);
  PlatformDirId id = {0, 0};
  if (current != nullptr) {
    id = platform_dir_id(current);
    if (!seen_dirs_enter(seen, id, nullptr, 0)) {
      // Walked already, through another root: left out without a line.
      platform_dir_close(current);
      bytebuf_release(&top);
      return true;
    }
  }
  print_scanning(dir);
  if (current == nullptr) {
    bytebuf_release(&top);
    report_unsearched(dir, error);
    return false;
  }
  // Resolved once, for the links of every file below it.
  char *resolved = platform_resolved_dir(top.data);
  const SourceRoot root = {resolved, strlen(dir)};
  bytebuf_release(&top);
  const SourceTaker taker = {walker.take, walker.user, &root, walker.filter};
  bool complete = true;
  ByteBuf path = bytebuf_init();
  bytebuf_append_text(&path, dir);
  bytebuf_text(&path);
  Level *levels = nullptr;
  size_t depth = 0;
  size_t capacity = 0;
  if (!push_level(current, id, &path, &taker, &levels, &depth, &capacity)) {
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
    if (level->next >= level->names.length) {
      bytebuf_release(&level->names);
      --depth;
      continue;
    }
    if (current_level > depth - 1) {
      // Back up to this level's directory in one step. The levels above
      // were left, but their records still hold their paths.
      set_length(&path, level->path_length);
      PlatformDirHandle *reopened = platform_dir_open_ancestor(
          current, current_level - (depth - 1), level->id, path.data, &error);
      platform_dir_close(current);
      current = reopened;
      current_level = depth - 1;
      if (current == nullptr) {
        report_unsearched(path.data, error);
        complete = false;
      }
    }
    const char *name = level->names.data + level->next;
    level->next += strlen(name) + 1;
    if (is_skipped_dir(name, taker.filter)) {
      continue;
    }
    set_length(&path, level->path_length);
    append_child(&path, name);
    if (str_find_nocase(path.data, kSkipText) != nullptr) {
      continue;
    }
    if (current == nullptr) {
      // Its directory could not be opened again; said already.
      print_scanning(path.data);
      continue;
    }
    PlatformDirHandle *child =
        platform_dir_open_child(current, name, path.data, &error);
    if (child != nullptr) {
      id = platform_dir_id(child);
      if (!seen_dirs_enter(seen, id, levels, depth)) {
        // Walked already, through another root, or one of its own
        // ancestors: left out without a line.
        platform_dir_close(child);
        continue;
      }
    }
    print_scanning(path.data);
    if (child == nullptr) {
      // A subdirectory the user may not read, or one that went away since
      // its parent was listed, is left out quietly.
      if (!platform_error_is_denied(error) && !platform_error_is_gone(error)) {
        report_unsearched(path.data, error);
        complete = false;
      }
      continue;
    }
    platform_dir_close(current);
    current = child;
    current_level = depth;
    if (!push_level(current, id, &path, &taker, &levels, &depth, &capacity)) {
      complete = false;
    }
  }
  platform_dir_close(current);
  free(levels);
  bytebuf_release(&path);
  free(resolved);
  return complete;
}

bool scan_root_to(const char *dir, SourceTake take, void *user) {
  return scan_root_filtered(dir, nullptr, take, user);
}

bool scan_root_filtered(const char *dir, const WalkFilter *filter,
                        SourceTake take, void *user) {
  const SourceTaker taker = {take, user, nullptr,
                             filter != nullptr ? filter : &kPlainFilter};
  SeenDirs seen = seen_dirs_init(kRunBudget.seen_dirs_memory, 1);
  seen_dirs_know_root(&seen, dir);
  bool complete = walk_root(dir, taker, &seen);
  seen_dirs_free(&seen);
  return complete;
}

bool scan_roots(const DynArray *roots, const WalkFilter *filter,
                SourceTake take, void *user) {
  return scan_roots_within(roots, filter, kRunBudget.seen_dirs_memory, take,
                           user);
}

bool scan_roots_within(const DynArray *roots, const WalkFilter *filter,
                       size_t seen_bytes, SourceTake take, void *user) {
  const SourceTaker taker = {take, user, nullptr,
                             filter != nullptr ? filter : &kPlainFilter};
  SeenDirs seen = seen_dirs_init(seen_bytes, roots->count);
  for (uint32_t i = 0; i < roots->count; ++i) {
    seen_dirs_know_root(&seen, term_list_at(roots, i));
  }
  bool complete = true;
  for (uint32_t i = roots->count; i > 0; --i) {
    if (!walk_root(term_list_at(roots, i - 1), taker, &seen)) {
      complete = false;
    }
  }
  seen_dirs_free(&seen);
  return complete;
}

void collect_source_file(const char *path, void *files) {
  if (!is_source_path(path)) {
    return;
  }
  term_list_append(static_cast<DynArray *>(files), path);
}
