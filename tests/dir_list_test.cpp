// SPDX-License-Identifier: MIT
#include "text/dir_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/platform.h"
#include "tests/test_util.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// An EntryCallback that appends the path to the std::vector<std::string>
// in `user`.
void Record(const char *path, void *user) {
  static_cast<std::vector<std::string> *>(user)->push_back(path);
}

// Either listing operation.
typedef void (*ListFunction)(const char *, EntryCallback, void *);

// The child paths `list` hands out for `dir`, in the order it hands them.
std::vector<std::string> Listed(ListFunction list, const std::string &dir) {
  std::vector<std::string> paths;
  list(dir.c_str(), Record, &paths);
  return paths;
}

// The same, sorted, for comparisons that must not depend on the order.
std::vector<std::string> ListedSet(ListFunction list, const std::string &dir) {
  std::vector<std::string> paths = Listed(list, dir);
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Creates a symbolic link, or returns false where the system refuses one
// (Windows without the privilege).
bool MakeSymlink(const std::string &target, const std::string &link,
                 bool to_directory) {
  std::error_code error;
  if (to_directory) {
    fs::create_directory_symlink(target, link, error);
  } else {
    fs::create_symlink(target, link, error);
  }
  return !error;
}

class DirList : public TempDirTest {};

TEST_F(DirList, ChildPathsHaveOneSeparatorWithOrWithoutTrailingOne) {
  WriteFile("a.c", "");
  WriteFile("b.txt", "");
  MakeDir("sub1");
  WriteFile("sub2/inner.c", "");
  const std::vector<std::string> files = {Path("a.c"), Path("b.txt")};
  const std::vector<std::string> subdirs = {Path("sub1"), Path("sub2")};
  for (const std::string &dir : {root(), root() + Sep()}) {
    SCOPED_TRACE(dir);
    EXPECT_EQ(ListedSet(for_each_file, dir), files);
    EXPECT_EQ(ListedSet(for_each_subdir, dir), subdirs);
  }
}

TEST_F(DirList, UnlistablePathGivesNoCall) {
  WriteFile("file.c", "");
  const std::string paths[] = {
      Path("missing"), Path("missing") + Sep(), Path("missing/deeper"),
      Path("file.c"),  Path("file.c") + Sep(),
  };
  for (const std::string &path : paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Listed(for_each_file, path), std::vector<std::string>());
    EXPECT_EQ(Listed(for_each_subdir, path), std::vector<std::string>());
  }
}

TEST_F(DirList, EmptyDirectoryGivesNoCall) {
  EXPECT_EQ(Listed(for_each_file, root()), std::vector<std::string>());
  EXPECT_EQ(Listed(for_each_subdir, root()), std::vector<std::string>());
}

TEST_F(DirList, DotNamesHiddenAndReadOnlyEntriesAreListed) {
  MakeDir(".git");
  MakeDir("..more");
  WriteFile(".hidden", "");
  WriteFile("locked.c", "");
  fs::permissions(Path("locked.c"), fs::perms::owner_read,
                  fs::perm_options::replace);
  MakeDir("closed");
  fs::permissions(Path("closed"), fs::perms::none, fs::perm_options::replace);

  EXPECT_EQ(ListedSet(for_each_file, root()),
            (std::vector<std::string>{Path(".hidden"), Path("locked.c")}));
  // A subdirectory that cannot itself be read is still one of the entries.
  EXPECT_EQ(
      ListedSet(for_each_subdir, root()),
      (std::vector<std::string>{Path("..more"), Path(".git"), Path("closed")}));
}

TEST_F(DirList, SymbolicLinksAreFilesNeverSubdirectories) {
  MakeDir("real");
  WriteFile("target.c", "");
  if (!MakeSymlink(Path("real"), Path("dir_link"), true) ||
      !MakeSymlink(Path("target.c"), Path("file_link"), false) ||
      !MakeSymlink(Path("gone"), Path("dangling"), false)) {
    GTEST_SKIP() << "symbolic links cannot be made here";
  }
  EXPECT_EQ(ListedSet(for_each_file, root()),
            (std::vector<std::string>{Path("dangling"), Path("dir_link"),
                                      Path("file_link"), Path("target.c")}));
  EXPECT_EQ(ListedSet(for_each_subdir, root()),
            std::vector<std::string>{Path("real")});
}

TEST_F(DirList, EntriesComeInTheFileSystemOrder) {
  for (int i = 0; i < 40; ++i) {
    WriteFile("f" + std::to_string(i * 7919 % 997), "");
    MakeDir("d" + std::to_string(i * 104729 % 1009));
  }
  std::vector<std::string> files;
  std::vector<std::string> subdirs;
  for (const fs::directory_entry &entry : fs::directory_iterator(root())) {
    std::string path = root() + Sep() + entry.path().filename().string();
    (entry.is_directory() ? subdirs : files).push_back(path);
  }
  EXPECT_EQ(Listed(for_each_file, root()), files);
  EXPECT_EQ(Listed(for_each_subdir, root()), subdirs);
}

TEST_F(DirList, EmptyPathListsTheTopDirectory) {
  // The empty path and a lone separator name the same directory, and their
  // children carry a single leading separator. Only the top level is read.
  std::vector<std::string> subdirs;
  std::error_code error;
  for (const fs::directory_entry &entry :
       fs::directory_iterator(Sep(), error)) {
    if (entry.is_directory(error) && !entry.is_symlink(error)) {
      subdirs.push_back(Sep() + entry.path().filename().string());
    }
  }
  std::sort(subdirs.begin(), subdirs.end());
  ASSERT_FALSE(subdirs.empty());
  EXPECT_EQ(ListedSet(for_each_subdir, ""), subdirs);
  EXPECT_EQ(ListedSet(for_each_subdir, Sep()), subdirs);
  EXPECT_EQ(ListedSet(for_each_file, ""), ListedSet(for_each_file, Sep()));
}

// A callback that lists another directory while its own listing is open, as
// the tree scan does.
struct NestedListing {
  std::string inner_dir;
  std::vector<std::string> seen;
};

void ListInsideCallback(const char *path, void *user) {
  NestedListing *nested = static_cast<NestedListing *>(user);
  nested->seen.push_back(path);
  for_each_file(nested->inner_dir.c_str(), Record, &nested->seen);
}

TEST_F(DirList, CallbackMayListAnotherDirectory) {
  WriteFile("outer/one", "");
  WriteFile("outer/two", "");
  WriteFile("inner/x", "");
  NestedListing nested{Path("inner"), {}};
  for_each_file(Path("outer").c_str(), ListInsideCallback, &nested);
  std::vector<std::string> first = Listed(for_each_file, Path("outer"));
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(nested.seen, (std::vector<std::string>{first[0], Path("inner/x"),
                                                   first[1], Path("inner/x")}));
}

#ifndef _WIN32
// A walk built on one of the listing operations, recording how many
// descriptors are open each time it enters a directory.
struct Descent {
  void (*walk)(const char *dir, EntryCallback on_subdir, void *user);
  std::vector<int> open_on_entry;
};

void Descend(const char *path, void *user) {
  Descent *descent = static_cast<Descent *>(user);
  descent->open_on_entry.push_back(OpenDescriptors());
  descent->walk(path, Descend, user);
}

void SubdirsOnly(const char *dir, EntryCallback on_subdir, void *user) {
  for_each_subdir(dir, on_subdir, user);
}

void IgnoreFile(const char *path, void *user) {
  (void)path;
  (void)user;
}

void FilesThenSubdirs(const char *dir, EntryCallback on_subdir, void *user) {
  for_each_file_then_subdir(dir, IgnoreFile, on_subdir, user);
}

// A walk holds no listing open while it descends: each of 60 levels is
// entered with as many descriptors open as before the walk, so that a deep
// tree cannot run out of them.
TEST_F(DirList, WalkHoldsNoListingOpenWhileItDescends) {
  constexpr int kDepth = 60;
  std::string relative = "d";
  for (int level = 1; level < kDepth; ++level) {
    relative += "/d";
  }
  WriteFile(relative + "/f", "");
  struct Case {
    const char *name;
    void (*walk)(const char *, EntryCallback, void *);
  };
  const Case cases[] = {
      {"for_each_subdir", SubdirsOnly},
      {"for_each_file_then_subdir", FilesThenSubdirs},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int before = OpenDescriptors();
    Descent descent{c.walk, {}};
    c.walk(root().c_str(), Descend, &descent);
    EXPECT_EQ(descent.open_on_entry, std::vector<int>(kDepth, before));
  }
}
#endif

// ---- One listing for the walk --------------------------------------------

// Records every callback as "file <path>" or "dir <path>".
void RecordFile(const char *path, void *user) {
  static_cast<std::vector<std::string> *>(user)->push_back(
      std::string("file ") + path);
}

void RecordSubdir(const char *path, void *user) {
  static_cast<std::vector<std::string> *>(user)->push_back(std::string("dir ") +
                                                           path);
}

class SingleListing : public TempDirTest {};

TEST_F(SingleListing, GivesWhatTheTwoListingsGive) {
  WriteFile("a.c", "");
  WriteFile(".hidden", "");
  WriteFile("sub/x.c", "");
  WriteFile(".dotdir/y.c", "");
  MakeDir("empty");
  std::string long_name(200, 'n');
  WriteFile(long_name + ".c", "");
  MakeDir(long_name);
#ifndef _WIN32
  ASSERT_EQ(symlink(Path("sub").c_str(), Path("link").c_str()), 0);
#endif
  for (const std::string &dir :
       {root(), root() + Sep(), Path("empty"), Path("missing"), Path("a.c")}) {
    SCOPED_TRACE(dir);
    std::vector<std::string> two;
    for_each_file(dir.c_str(), RecordFile, &two);
    for_each_subdir(dir.c_str(), RecordSubdir, &two);
    std::vector<std::string> one;
    for_each_file_then_subdir(dir.c_str(), RecordFile, RecordSubdir, &one);
    EXPECT_EQ(one, two);
  }
}

}  // namespace
