// SPDX-License-Identifier: MIT
// platform_path_join() and platform_file_url_start(): the joins every
// caller makes (the walk's child paths and root, the listing patterns, the
// absolute paths from a working directory, the targets of relative links,
// the links below a resolved root), with '/' and with '\\' as the
// separator, and the room each join keeps to.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/path_internal.h"
#include "platform/platform.h"
#include "platform/tool_io.h"

namespace {

// One join: the directory, the name, the flags and the path they make.
struct JoinCase {
  const char *dir;
  const char *name;
  unsigned flags;
  const char *want;
};

constexpr unsigned kHere = PLATFORM_JOIN_EMPTY_IS_HERE;
constexpr unsigned kEither = PLATFORM_JOIN_EITHER_SEPARATOR;

// The joins of a system whose separator is '/'.
const JoinCase kSlashCases[] = {
    // The walk's child paths: a separator unless the directory ends in
    // one; the empty root is the top directory.
    {"/src", "a.c", 0, "/src/a.c"},
    {"/src/", "a.c", 0, "/src/a.c"},
    {"src//", "a.c", 0, "src//a.c"},
    {"", "a.c", 0, "/a.c"},
    {"/", "a.c", 0, "/a.c"},
    // The walk's root as a listing names it: the separator after it.
    {"src", "", 0, "src/"},
    {"src/", "", 0, "src/"},
    {"", "", 0, "/"},
    // The listing patterns of text/dir_list.cpp.
    {"dir", "*.*", 0, "dir/*.*"},
    {"/", "*.*", 0, "/*.*"},
    {"", "*.*", 0, "/*.*"},
    // Absolute paths from the working directory.
    {"/home/user", "a/b.c", 0, "/home/user/a/b.c"},
    {"/", "b.c", 0, "/b.c"},
    // Relative link targets, from the link's directory part (its last '/'
    // kept) or, where it has none, from here.
    {"dir/", "target", kHere, "dir/target"},
    {"/", "target", kHere, "/target"},
    {"", "target", kHere, "target"},
    {"", "", kHere, ""},
    // Links below a resolved root: the path below the root as written,
    // with or without its separator.
    {"/real", "/a.c", 0, "/real/a.c"},
    {"/real/", "/a.c", 0, "/real/a.c"},
    {"/real/", "a.c", 0, "/real/a.c"},
    {"/real", "a.c", 0, "/real/a.c"},
    {"/real/", "//a.c", 0, "/real//a.c"},
    {"", "/a.c", 0, "/a.c"},
    // A backslash is a name's byte here, flag or not.
    {"a\\", "b", 0, "a\\/b"},
    {"a\\", "b", kEither, "a\\/b"},
    {"a", "\\b", kEither, "a/\\b"},
};

// The joins of a system whose separator is '\\' (Windows).
const JoinCase kBackslashCases[] = {
    // The walk's child paths and root, and the listing patterns: only '\\'
    // counts at the directory's end, as written.
    {"C:\\src", "a.c", 0, "C:\\src\\a.c"},
    {"C:\\src\\", "a.c", 0, "C:\\src\\a.c"},
    {"C:/src/", "a.c", 0, "C:/src/\\a.c"},
    {"", "a.c", 0, "\\a.c"},
    {"C:\\src", "", 0, "C:\\src\\"},
    {"C:/src", "", 0, "C:/src\\"},
    {"", "", 0, "\\"},
    {"C:\\src", "*.*", 0, "C:\\src\\*.*"},
    {"C:\\", "*.*", 0, "C:\\*.*"},
    {"", "*.*", 0, "\\*.*"},
    // The listings of tool_io_win32.cpp: either separator counts.
    {"C:/src/", "*.*", kEither, "C:/src/*.*"},
    {"C:\\src", "*.*", kEither, "C:\\src\\*.*"},
    {"", "*.*", kEither, "\\*.*"},
    // Absolute paths: the working directory and the rest, or the volume
    // and a rest that brings its own separator.
    {"C:\\work", "dir\\a.c", kEither, "C:\\work\\dir\\a.c"},
    {"C:\\work/", "a.c", kEither, "C:\\work/a.c"},
    {"C:\\", "a.c", kEither, "C:\\a.c"},
    {"C:", "\\a.c", kEither, "C:\\a.c"},
    {"C:", "/a.c", kEither, "C:/a.c"},
    {"\\\\server\\share", "\\a.c", kEither, "\\\\server\\share\\a.c"},
    {"", "\\a.c", kEither, "\\a.c"},
    // Links below a resolved root.
    {"C:\\real", "\\a.c", 0, "C:\\real\\a.c"},
    {"C:\\real\\", "\\a.c", 0, "C:\\real\\a.c"},
    {"C:\\real\\", "/a.c", 0, "C:\\real\\/a.c"},
    {"C:\\real\\", "/a.c", kEither, "C:\\real\\a.c"},
    {"", "target", kHere, "target"},
};

// Joins `row` for the separator `separator` into a block of exactly
// platform_path_join_room() bytes, after filling it with a byte no join
// writes, and checks the length returned and that nothing lies past it.
std::string Join(char separator, const JoinCase &row) {
  const size_t dir_length = strlen(row.dir);
  const size_t name_length = strlen(row.name);
  const size_t room = platform_path_join_room(dir_length, name_length);
  std::vector<char> out(room + 1, '#');
  size_t length = path_join_with(separator, out.data(), row.dir, dir_length,
                                 row.name, name_length, row.flags);
  EXPECT_LT(length, room);
  EXPECT_EQ(out[room], '#') << "wrote past the room";
  EXPECT_EQ(strlen(out.data()), length);
  return std::string(out.data(), length);
}

TEST(PlatformPathJoin, JoinsAsEveryCallerNeedsWithSlashes) {
  for (const JoinCase &row : kSlashCases) {
    SCOPED_TRACE(std::string(row.dir) + " + " + row.name);
    EXPECT_EQ(Join('/', row), row.want);
  }
}

TEST(PlatformPathJoin, JoinsAsEveryCallerNeedsWithBackslashes) {
  for (const JoinCase &row : kBackslashCases) {
    SCOPED_TRACE(std::string(row.dir) + " + " + row.name);
    EXPECT_EQ(Join('\\', row), row.want);
  }
}

// The exported function is the table of this system's separator.
TEST(PlatformPathJoin, TheSystemsJoinIsItsSeparatorsTable) {
  std::vector<JoinCase> rows;
  if (kPathSeparator == '/') {
    rows.assign(std::begin(kSlashCases), std::end(kSlashCases));
  } else {
    rows.assign(std::begin(kBackslashCases), std::end(kBackslashCases));
  }
  for (const JoinCase &row : rows) {
    SCOPED_TRACE(std::string(row.dir) + " + " + row.name);
    char out[64];
    ASSERT_LE(platform_path_join_room(strlen(row.dir), strlen(row.name)),
              sizeof out);
    size_t length = platform_path_join(out, row.dir, strlen(row.dir), row.name,
                                       strlen(row.name), row.flags);
    EXPECT_EQ(std::string(out, length), row.want);
  }
}

// The directory already in place at the start of the room, as a growing
// buffer holds it, is joined where it lies.
TEST(PlatformPathJoin, JoinsADirectoryInPlace) {
  // A directory ('/' standing for the system's separator) and a name.
  struct InPlace {
    const char *dir;
    const char *name;
  };
  const std::string s(1, kPathSeparator);
  const std::vector<InPlace> rows = {
      {"", "a.c"}, {"src", "a.c"}, {"src/", "a.c"}};
  for (const InPlace &row : rows) {
    SCOPED_TRACE(row.dir);
    std::string dir = row.dir;
    for (char &c : dir) {
      c = c == '/' ? kPathSeparator : c;
    }
    const size_t name_length = strlen(row.name);
    std::vector<char> block(platform_path_join_room(dir.size(), name_length));
    memcpy(block.data(), dir.data(), dir.size());
    size_t length = platform_path_join(block.data(), block.data(), dir.size(),
                                       row.name, name_length, 0);
    const std::string want = (dir.empty()                    ? s
                              : dir.back() == kPathSeparator ? dir
                                                             : dir + s) +
                             row.name;
    EXPECT_EQ(std::string(block.data(), length), want);
  }
}

// The start of a file:// URL, as the system's absolute paths want it.
TEST(PlatformFileUrl, StartsAsTheSystemsPathsWant) {
  struct UrlCase {
    const char *absolute;
    const char *want;
  };
  std::vector<UrlCase> rows = {{"/home/a.c", "file://"}};
  if (kPathSeparator == '\\') {
    rows.push_back({"C:\\src\\a.c", "file:///"});
    rows.push_back({"c:/src/a.c", "file:///"});
    rows.push_back({"\\\\server\\share\\a.c", "file:"});
    rows.push_back({"//server/share/a.c", "file:"});
    rows.push_back({"\\/server\\share\\a.c", "file:"});
  } else {
    // A backslash is a name's byte: "\\x" is no network path here.
    rows.push_back({"\\\\server\\a.c", "file:///"});
    rows.push_back({"//server/a.c", "file://"});
  }
  for (const UrlCase &row : rows) {
    SCOPED_TRACE(row.absolute);
    EXPECT_STREQ(platform_file_url_start(row.absolute), row.want);
  }
}

}  // namespace
