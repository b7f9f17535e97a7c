#include "app/scan.h"

#include <cstdio>
#include <cstring>

#include "app/console.h"
#include "dynarray/dynarray.h"
#include "platform/platform.h"
#include "text/dir_list.h"
#include "text/str.h"

// "dailysrc" followed by the separator. It matches every directory below one
// whose name ends in "dailysrc", but not that directory itself: the paths
// the walk builds carry no trailing separator (only a root may).
static const char kSkipText[] = {
    'd', 'a', 'i', 'l', 'y', 's', 'r', 'c', kPathSeparator, '\0'};
static const char kSourceSuffix[] = ".c";
static constexpr size_t kSourceSuffixLength = sizeof kSourceSuffix - 1;

void scan_tree(const char *dir, void *files) {
  if (str_find_nocase(dir, kSkipText) != nullptr) {
    return;
  }
  console_print(stdout, "Scanning %s\n", dir);
  // One listing gives the files of `dir` first, then walks each
  // subdirectory while it stays open: depth-first and pre-order, exactly as
  // for_each_file() followed by for_each_subdir(), at half the system calls.
  for_each_file_then_subdir(dir, collect_source_file, scan_tree, files);
}

void collect_source_file(const char *path, void *files) {
  size_t length = strlen(path);
  if (length < kSourceSuffixLength ||
      platform_strcmpi(path + length - kSourceSuffixLength, kSourceSuffix) !=
          0) {
    return;
  }
  char *copy;
  str_dup(&copy, path);
  array_append(static_cast<DynArray *>(files), &copy);
}
