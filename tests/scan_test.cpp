#include "app/scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "dynarray/dynarray.h"
#include "platform/platform.h"
#include "tests/test_util.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// The strings of a file list, which is then emptied: its owned strings and
// its block are freed.
std::vector<std::string> TakeStrings(DynArray *files) {
  std::vector<std::string> strings;
  char **paths = static_cast<char **>(files->data);
  for (uint32_t i = 0; i < files->count; ++i) {
    strings.push_back(paths[i]);
    free(paths[i]);
  }
  array_release(*files);
  *files = array_init(sizeof(char *));
  return strings;
}

std::vector<std::string> Sorted(std::vector<std::string> strings) {
  std::sort(strings.begin(), strings.end());
  return strings;
}

// What one or more scans printed and collected.
struct ScanResult {
  std::string out;                 // everything written to standard output
  std::vector<std::string> files;  // the file list, in order
};

// Scans `roots` in order into one file list, with standard output sent to a
// temporary file for the duration.
ScanResult Scan(const std::vector<std::string> &roots) {
  ScanResult result;
  StreamCapture out(stdout);
  DynArray files = array_init(sizeof(char *));
  for (const std::string &root : roots) {
    scan_tree(root.c_str(), &files);
  }
  result.out = out.Take();
  result.files = TakeStrings(&files);
  array_release(files);
  return result;
}

// The lines of `text`, each with its line end, sorted.
std::vector<std::string> SortedLines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return Sorted(lines);
}

TEST(CollectSourceFile, KeepsNamesEndingInDotCOfEitherCase) {
  struct Case {
    const char *path;
    bool collected;
  };
  const Case cases[] = {
      {"dir/a.c", true},    {"dir/B.C", true},     {"dir/x.y.c", true},
      {"dir/.c", true},     {".c", true},          {".C", true},
      {"dir/a.cpp", false}, {"dir/a.h", false},    {"dir/a.cs", false},
      {"dir/a.c~", false},  {"dir/abc", false},    {"dir/a.c ", false},
      {"c", false},         {"", false},           {"dir/ac", false},
      {"dir/a,c", false},   {"dir/a.\xc3", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    DynArray files = array_init(sizeof(char *));
    collect_source_file(c.path, &files);
    std::vector<std::string> expected;
    if (c.collected) {
      expected.push_back(c.path);
      // The list holds a copy, never the borrowed path itself.
      ASSERT_EQ(files.count, 1u);
      EXPECT_NE(static_cast<char **>(files.data)[0], c.path);
    }
    EXPECT_EQ(TakeStrings(&files), expected);
    array_release(files);
  }
}

TEST(CollectSourceFile, AppendsAfterWhatTheListHolds) {
  DynArray files = array_init(sizeof(char *));
  collect_source_file("one.c", &files);
  collect_source_file("skip.h", &files);
  collect_source_file("two.C", &files);
  collect_source_file("one.c", &files);
  EXPECT_EQ(TakeStrings(&files),
            (std::vector<std::string>{"one.c", "two.C", "one.c"}));
  array_release(files);
}

class ScanTree : public TempDirTest {
 protected:
  // The console lines and the file list of a walk of `dir`, computed from
  // the order in which the file system itself lists each directory: the
  // directory's line, its own source files, then each subdirectory's walk.
  void ExpectedWalk(const std::string &dir, ScanResult *expected) const {
    expected->out += "Scanning " + dir + "\n";
    std::vector<std::string> subdirs;
    for (const fs::directory_entry &entry : fs::directory_iterator(dir)) {
      std::string name = entry.path().filename().string();
      if (entry.is_directory() && !entry.is_symlink()) {
        subdirs.push_back(dir + Sep() + name);
      } else if (name.size() >= 2 &&
                 platform_strcmpi(name.c_str() + name.size() - 2, ".c") == 0) {
        expected->files.push_back(dir + Sep() + name);
      }
    }
    for (const std::string &subdir : subdirs) {
      ExpectedWalk(subdir, expected);
    }
  }
};

TEST_F(ScanTree, CollectsOnlySourceNames) {
  const char *names[] = {"a.c", "B.C",  "x.y.c", ".c",  "a.cpp",
                         "a.h", "a.cs", "a.c~",  "abc", "c"};
  for (const char *name : names) {
    WriteFile(name, "");
  }
  MakeDir("dir.c");  // a directory is walked, never collected
  WriteFile("dir.c/inner.c", "");
  ScanResult result = Scan({root()});
  EXPECT_EQ(Sorted(result.files),
            Sorted({Path(".c"), Path("B.C"), Path("a.c"), Path("x.y.c"),
                    Path("dir.c/inner.c")}));
}

TEST_F(ScanTree, WalksDepthFirstInPreOrder) {
  WriteFile("a.c", "");
  WriteFile("z.c", "");
  WriteFile("s1/b.c", "");
  WriteFile("s1/t/c.c", "");
  WriteFile("s1/t/u/d.c", "");
  WriteFile("s1/v/e.c", "");
  WriteFile("s2/f.c", "");
  MakeDir("s3/empty");
  WriteFile("s4/notes.txt", "");
  ScanResult expected;
  ExpectedWalk(root(), &expected);
  ScanResult result = Scan({root()});
  EXPECT_EQ(result.out, expected.out);
  EXPECT_EQ(result.files, expected.files);
  EXPECT_EQ(result.files.size(), 7u);
}

TEST_F(ScanTree, RootWithTrailingSeparatorGivesSingleSeparators) {
  WriteFile("a.c", "");
  WriteFile("s/b.c", "");
  ScanResult result = Scan({root() + Sep()});
  EXPECT_EQ(result.out,
            "Scanning " + root() + Sep() + "\nScanning " + Path("s") + "\n");
  EXPECT_EQ(result.files,
            (std::vector<std::string>{Path("a.c"), Path("s/b.c")}));
}

TEST_F(ScanTree, SkipsWhatLiesBelowADailysrcDirectory) {
  WriteFile("a.c", "");
  WriteFile("dailysrc/x.c", "");
  WriteFile("dailysrc/d/y.c", "");
  WriteFile("dailysrc/d/e/z.c", "");
  WriteFile("MyDAILYSRC/m.c", "");
  WriteFile("MyDAILYSRC/sub/n.c", "");
  WriteFile("dailysrcx/w.c", "");
  WriteFile("dailysrcx/k/v.c", "");
  ScanResult result = Scan({root()});
  EXPECT_EQ(SortedLines(result.out),
            SortedLines("Scanning " + root() + "\n" +            //
                        "Scanning " + Path("dailysrc") + "\n" +  //
                        "Scanning " + Path("MyDAILYSRC") + "\n" + "Scanning " +
                        Path("dailysrcx") + "\n" +  //
                        "Scanning " + Path("dailysrcx/k") + "\n"));
  EXPECT_EQ(Sorted(result.files),
            Sorted({Path("a.c"), Path("dailysrc/x.c"), Path("MyDAILYSRC/m.c"),
                    Path("dailysrcx/w.c"), Path("dailysrcx/k/v.c")}));
}

TEST_F(ScanTree, RootsAndTheSkipText) {
  WriteFile("dailysrc/x.c", "");
  WriteFile("dailysrc/d/y.c", "");
  WriteFile("DailySrc2/q.c", "");
  struct Case {
    std::string root;
    std::string out;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {Path("dailysrc"),
       "Scanning " + Path("dailysrc") + "\n",
       {Path("dailysrc/x.c")}},
      {Path("dailysrc") + Sep(), "", {}},
      {Path("dailysrc/d"), "", {}},
      {Path("DAILYSRC/d"), "", {}},
      {Path("dailysrc/nowhere"), "", {}},
      {Path("DailySrc2"),
       "Scanning " + Path("DailySrc2") + "\n",
       {Path("DailySrc2/q.c")}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.root);
    ScanResult result = Scan({c.root});
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.files, c.files);
  }
}

TEST_F(ScanTree, RootThatCannotBeListedPrintsItsLineOnly) {
  WriteFile("file.c", "");
  for (const std::string &root : {Path("missing"), Path("file.c")}) {
    SCOPED_TRACE(root);
    ScanResult result = Scan({root});
    EXPECT_EQ(result.out, "Scanning " + root + "\n");
    EXPECT_EQ(result.files, std::vector<std::string>());
  }
}

TEST_F(ScanTree, OverlappingRootsCollectTwice) {
  WriteFile("a.c", "");
  WriteFile("s/b.c", "");
  ScanResult result = Scan({Path("s"), root()});
  EXPECT_EQ(result.out, "Scanning " + Path("s") + "\nScanning " + root() +
                            "\nScanning " + Path("s") + "\n");
  EXPECT_EQ(result.files, (std::vector<std::string>{Path("s/b.c"), Path("a.c"),
                                                    Path("s/b.c")}));
}

TEST_F(ScanTree, SymbolicLinkLoopEnds) {
  WriteFile("a.c", "");
  WriteFile("s/b.c", "");
  std::error_code error;
  fs::create_directory_symlink(root(), Path("s/up"), error);
  fs::create_directory_symlink(Path("s"), Path("s/self"), error);
  if (error) {
    GTEST_SKIP() << "symbolic links cannot be made here";
  }
  ScanResult result = Scan({root()});
  EXPECT_EQ(result.out,
            "Scanning " + root() + "\nScanning " + Path("s") + "\n");
  EXPECT_EQ(result.files,
            (std::vector<std::string>{Path("a.c"), Path("s/b.c")}));
}

#ifndef _WIN32
// Counts the open file descriptors below `limit`.
int OpenDescriptors(int limit) {
  int open = 0;
  for (int fd = 0; fd < limit; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) {
      ++open;
    }
  }
  return open;
}

TEST_F(ScanTree, TreeDeeperThanTheOpenFileLimitEnds) {
  constexpr int kDepth = 100;
  constexpr int kFileLimit = 32;
  std::string relative;
  for (int level = 0; level < kDepth; ++level) {
    relative += (level > 0 ? "/" : "") + std::string("d");
    WriteFile(relative + "/f.c", "");
  }
  const std::string out_path = Path("out.txt");
  const std::string list_path = Path("list.txt");
  const std::string scan_root = Path("d");

  // The child lowers its own limit, so the test process keeps its handles.
  fflush(stdout);
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    FILE *list = fopen(list_path.c_str(), "wb");
    if (out < 0 || list == nullptr || dup2(out, 1) < 0) {
      _exit(2);
    }
    close(out);
    rlimit limit{kFileLimit, kFileLimit};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      _exit(3);
    }
    int before = OpenDescriptors(kFileLimit);
    DynArray files = array_init(sizeof(char *));
    scan_tree(scan_root.c_str(), &files);
    fflush(stdout);
    // Every listing the walk opened is closed again.
    int after = OpenDescriptors(kFileLimit);
    char **paths = static_cast<char **>(files.data);
    for (uint32_t i = 0; i < files.count; ++i) {
      fprintf(list, "%s\n", paths[i]);
    }
    fclose(list);
    _exit(before == after ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the walk crashed";
  ASSERT_EQ(WEXITSTATUS(status), 0);

  // Every directory that could be listed gave its file; the first one that
  // could not printed its line and ended the descent.
  std::string listed = ReadFileBytes(list_path);
  size_t reached = std::count(listed.begin(), listed.end(), '\n');
  ASSERT_GT(reached, 0u);
  ASSERT_LT(reached, static_cast<size_t>(kDepth));
  std::string expected_out;
  std::string expected_list;
  std::string dir = scan_root;
  for (size_t level = 0; level <= reached; ++level) {
    expected_out += "Scanning " + dir + "\n";
    if (level < reached) {
      expected_list += dir + "/f.c\n";
    }
    dir += "/d";
  }
  EXPECT_EQ(ReadFileBytes(out_path), expected_out);
  EXPECT_EQ(listed, expected_list);
}
#endif

}  // namespace
