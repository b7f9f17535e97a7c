// SPDX-License-Identifier: MIT
#include "tests/deep_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// Builds and tears down a chain of nested directories by stepping from one open descriptor to the
// next. On the way down each child is opened through its parent's descriptor, and the parent is
// then closed. Removal has to reach the bottom first, since a directory can be removed only once
// it is empty; it then clears a level, opens the parent and removes the level from there. Removal
// reports no failure and stops climbing at the first one.
bool MakeChain(const std::string &top, int depth,
               const std::vector<int> &file_depths,
               const std::string &file_name, const std::string &bytes) {
  int dir = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    return false;
  }
  bool made = true;
  for (int level = 1; made && level <= depth; ++level) {
    int next = -1;
    // EEXIST is accepted so that a chain already there can be reused or made deeper.
    made = (mkdirat(dir, "d", 0755) == 0 || errno == EEXIST) &&
           (next = openat(dir, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) >= 0;
    close(dir);
    // After a failed step this is -1, which leaves nothing to close below.
    dir = next;
    if (made && std::find(file_depths.begin(), file_depths.end(), level) !=
                    file_depths.end()) {
      int file = openat(dir, file_name.c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      made = file >= 0 && write(file, bytes.data(), bytes.size()) ==
                              static_cast<ssize_t>(bytes.size());
      if (file >= 0) {
        close(file);
      }
    }
  }
  if (dir >= 0) {
    close(dir);
  }
  return made;
}

std::string ChainPath(const std::string &top, int depth) {
  std::string path = top;
  for (int level = 0; level < depth; ++level) {
    path += "/d";
  }
  return path;
}

// Removes every entry of the open directory `dir` but its subdirectory
// "d" (which is gone already when the chain is removed from the bottom).
static void RemoveFiles(int dir) {
  // closedir() also closes the descriptor behind the listing, so a duplicate is used and `dir`
  // stays open for the caller.
  int listed = dup(dir);
  DIR *listing = listed >= 0 ? fdopendir(listed) : nullptr;
  if (listing == nullptr) {
    if (listed >= 0) {
      close(listed);
    }
    return;
  }
  while (const dirent *entry = readdir(listing)) {
    const char *name = entry->d_name;
    if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0) {
      unlinkat(dir, name, 0);
    }
  }
  closedir(listing);
}

void RemoveChain(const std::string &top) {
  int dir = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    return;
  }
  // Down to the bottom, then up through "..", removing each level's files
  // and then the level itself from its parent.
  int depth = 0;
  for (;;) {
    int next = openat(dir, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (next < 0) {
      break;
    }
    close(dir);
    dir = next;
    ++depth;
  }
  // The count ends the climb at `top`, whose own files are not touched.
  for (; depth > 0; --depth) {
    RemoveFiles(dir);
    int parent = openat(dir, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(dir);
    if (parent < 0 || unlinkat(parent, "d", AT_REMOVEDIR) != 0) {
      if (parent >= 0) {
        close(parent);
      }
      return;
    }
    dir = parent;
  }
  close(dir);
}
