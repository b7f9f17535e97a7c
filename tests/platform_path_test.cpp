// SPDX-License-Identifier: MIT
// Opening paths longer than the system's limit, and deciding what is a
// regular file before anything is opened. POSIX only: Windows has no
// relative opens.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <tuple>

#include "platform/platform.h"
#include "platform/tool_io.h"
#include "tests/deep_tree.h"
#include "tests/test_util.h"

namespace {

class LongPath : public TempDirTest {
 protected:
  void TearDown() override {
    RemoveChain(root());
    TempDirTest::TearDown();
  }
};

// A file whose path is longer than PATH_MAX opens like a short one; a path
// that cannot be opened gives the system's reason; no descriptor is left
// open either way.
TEST_F(LongPath, OpensAPathOfAnyLength) {
  constexpr int kDepth = 3000;  // 6,000 bytes of "/d" and more
  ASSERT_TRUE(MakeChain(root(), kDepth, {kDepth}, "f.c", "deep"));
  WriteFile("short.c", "short");
  const std::string deep = ChainPath(root(), kDepth);
  ASSERT_GT(deep.size(), static_cast<size_t>(PATH_MAX));
  struct Case {
    const char *name;
    std::string path;
    int error;          // 0: opened
    std::string bytes;  // what the file holds when opened
  };
  const Case cases[] = {
      {"short", Path("short.c"), 0, "short"},
      {"long", deep + "/f.c", 0, "deep"},
      {"long, doubled separators",
       root() + "//d//d" + deep.substr(root().size() + 4) + "/f.c", 0, "deep"},
      {"long, missing file", deep + "/none.c", ENOENT, ""},
      {"long, through a file", deep + "/f.c/" + std::string(5000, 'x'), ENOTDIR,
       ""},
      {"one name longer than the limit",
       root() + "/" + std::string(PATH_MAX + 10, 'n'), ENAMETOOLONG, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int before = OpenDescriptors();
    errno = 0;
    int fd = platform_open_long_path(c.path.c_str(), O_RDONLY | O_CLOEXEC);
    const int error = fd < 0 ? errno : 0;
    std::string bytes;
    if (fd >= 0) {
      char buffer[64];
      ssize_t got = read(fd, buffer, sizeof buffer);
      bytes.assign(buffer, got > 0 ? static_cast<size_t>(got) : 0);
      close(fd);
    }
    EXPECT_EQ(std::make_tuple(error, bytes, OpenDescriptors()),
              std::make_tuple(c.error, c.bytes, before));
  }
}

// Only regular files (or links to them) are opened, at any path length: a
// FIFO, a device, a directory or a missing name is turned down before
// anything is opened (opening a FIFO could block, and a device could act),
// and no descriptor is left open either way.
TEST_F(LongPath, OnlyRegularFilesAreOpened) {
  constexpr int kDepth = 2100;
  ASSERT_TRUE(MakeChain(root(), kDepth, {kDepth}, "f.c", "deep"));
  const std::string deep = ChainPath(root(), kDepth);
  // Made relative to the deepest directory: the whole path is too long.
  const int bottom =
      platform_open_long_path(deep.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(bottom, 0);
  EXPECT_EQ(mkfifoat(bottom, "fifo.c", 0600), 0);
  EXPECT_EQ(symlinkat("/dev/null", bottom, "null.c"), 0);
  EXPECT_EQ(symlinkat("f.c", bottom, "link.c"), 0);
  close(bottom);
  WriteFile("a.c", "a");
  ASSERT_EQ(mkfifo(Path("fifo.c").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", Path("zero.c").c_str()), 0);
  struct Case {
    std::string path;
    bool regular;
  };
  const Case cases[] = {
      {Path("a.c"), true},        {Path("fifo.c"), false},
      {Path("zero.c"), false},    {root(), false},
      {Path("missing.c"), false}, {deep + "/f.c", true},
      {deep + "/link.c", true},   {deep + "/fifo.c", false},
      {deep + "/null.c", false},  {deep, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path.substr(c.path.size() > 60 ? c.path.size() - 60 : 0));
    const int before = OpenDescriptors();
    FILE *file = platform_open_regular(c.path.c_str());
    const bool opened = file != nullptr;
    if (file != nullptr) {
      fclose(file);
    }
    const bool regular = platform_is_regular_file(c.path.c_str()) != 0;
    EXPECT_EQ(std::make_tuple(opened, regular, OpenDescriptors()),
              std::make_tuple(c.regular, c.regular, before));
  }
}

}  // namespace
#endif
