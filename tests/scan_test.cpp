// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "app/term_list.h"
#include "app/walk/walk.h"
#include "dynarray/dynarray.h"
#include "platform/platform.h"
#include "platform/tool_io.h"
#include "tests/test_util.h"

#ifndef _WIN32
#include "tests/deep_tree.h"
#endif

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#endif

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Sorted(std::vector<std::string> strings) {
  std::sort(strings.begin(), strings.end());
  return strings;
}

// What one or more scans printed and collected.
struct ScanResult {
  std::string out;                 // everything written to standard output
  std::string err;                 // everything written to standard error
  std::vector<std::string> files;  // the file list, in order
  bool complete = true;            // whether every scan searched everything
};

// Scans `roots` in order into one file list, with standard output sent to a
// temporary file for the duration.
ScanResult Scan(const std::vector<std::string> &roots) {
  ScanResult result;
  StreamCapture out(stdout);
  StreamCapture err(stderr);
  DynArray files = term_list_init();
  for (const std::string &root : roots) {
    if (!scan_root(root.c_str(), &files)) {
      result.complete = false;
    }
  }
  result.err = err.Take();
  result.out = out.Take();
  result.files = Strings(files);
  term_list_free(&files);
  return result;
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
    DynArray files = term_list_init();
    collect_source_file(c.path, &files);
    std::vector<std::string> expected;
    if (c.collected) {
      expected.push_back(c.path);
      // The list holds a copy, never the borrowed path itself.
      ASSERT_EQ(files.count, 1u);
      EXPECT_NE(term_list_at(&files, 0), c.path);
    }
    EXPECT_EQ(Strings(files), expected);
    term_list_free(&files);
  }
}

TEST(CollectSourceFile, AppendsAfterWhatTheListHolds) {
  DynArray files = term_list_init();
  collect_source_file("one.c", &files);
  collect_source_file("skip.h", &files);
  collect_source_file("two.C", &files);
  collect_source_file("one.c", &files);
  EXPECT_EQ(Strings(files),
            (std::vector<std::string>{"one.c", "two.C", "one.c"}));
  term_list_free(&files);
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
  EXPECT_EQ(SortedLinesWithEnds(result.out),
            SortedLinesWithEnds("Scanning " + root() + "\n" +            //
                                "Scanning " + Path("dailysrc") + "\n" +  //
                                "Scanning " + Path("MyDAILYSRC") + "\n" +
                                "Scanning " + Path("dailysrcx") + "\n" +  //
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

// A root that cannot be listed (missing, below a missing directory, a
// file) is named on standard error with the reason, and the scan is
// marked incomplete, so that the run can exit with status 2.
TEST_F(ScanTree, RootThatCannotBeListedIsSaidOnStandardError) {
  WriteFile("file.c", "");
  struct Case {
    std::string root;
    std::string reason;
  };
  const Case cases[] = {
      {Path("missing"), "No such file or directory"},
      {Path("missing/deeper"), "No such file or directory"},
      {Path("file.c"), "Not a directory"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.root);
    ScanResult result = Scan({c.root});
    ScanResult expected;
    expected.out = "Scanning " + c.root + "\n";
    expected.err =
        "srcsearch: cannot search " + c.root + ": " + c.reason + "\n";
    expected.complete = false;
#ifdef _WIN32
    // The reason is the system's own text, which differs by version.
    const std::string start = "srcsearch: cannot search " + c.root + ": ";
    if (result.err.compare(0, start.size(), start) == 0 &&
        result.err.size() > start.size() + 1 && result.err.back() == '\n') {
      expected.err = result.err;
    }
#endif
    EXPECT_EQ(std::tie(result.out, result.err, result.files, result.complete),
              std::tie(expected.out, expected.err, expected.files,
                       expected.complete));
  }
}

TEST_F(ScanTree, RootsThatCanBeListedSayNothing) {
  WriteFile("a.c", "");
  WriteFile("s/b.c", "");
  MakeDir("empty");
  for (const std::string &root : {root(), Path("s"), Path("empty")}) {
    SCOPED_TRACE(root);
    ScanResult result = Scan({root});
    EXPECT_EQ(std::make_pair(result.err, result.complete),
              std::make_pair(std::string(), true));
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

// The SourceTake of ScanRoots(): the path goes to a term list.
void CollectTaken(const char *path, int listed_regular, const SourceRoot *root,
                  void *files) {
  (void)listed_regular;
  (void)root;
  term_list_append(static_cast<DynArray *>(files), path);
}

// Scans `roots` with scan_roots(), which takes the one written last first,
// or, given `seen_bytes`, with scan_roots_within() and that limit.
ScanResult ScanRoots(const std::vector<std::string> &roots,
                     std::optional<size_t> seen_bytes = std::nullopt) {
  ScanResult result;
  DynArray root_list = term_list_init();
  for (const std::string &root : roots) {
    term_list_append(&root_list, root.c_str());
  }
  StreamCapture out(stdout);
  StreamCapture err(stderr);
  DynArray files = term_list_init();
  result.complete = seen_bytes
                        ? scan_roots_within(&root_list, nullptr, *seen_bytes,
                                            CollectTaken, &files)
                        : scan_roots(&root_list, nullptr, CollectTaken, &files);
  result.err = err.Take();
  result.out = out.Take();
  result.files = Strings(files);
  term_list_free(&files);
  term_list_free(&root_list);
  return result;
}

// Roots that overlap, or repeat, or name one directory in two ways, walk
// each directory once, where it is reached first: no file twice, no second
// "Scanning" line, and nothing at all for a root reached before. Hard links
// to one file in two directories stay two files.
TEST_F(ScanTree, OverlappingRootsWalkEachDirectoryOnce) {
  WriteFile("t/a.c", "");
  WriteFile("t/sub/b.c", "");
  WriteFile("u/c.c", "");
  const std::string t = Path("t");
  const std::string sub = Path("t/sub");
  const std::string u = Path("u");
  const std::string a = Path("t/a.c");
  const std::string b = Path("t/sub/b.c");
  const std::string c = Path("u/c.c");
  const std::string again = t + Sep() + "." + Sep() + "sub";
  struct Case {
    const char *name;
    std::vector<std::string> roots;  // in the order written
    std::string out;
    std::vector<std::string> files;
  };
  const std::vector<Case> cases = {
      {"a root, its subdirectory and the root again",
       {t, sub, t},
       "Scanning " + t + "\nScanning " + sub + "\n",
       {a, b}},
      {"the subdirectory walked first",
       {t, sub},
       "Scanning " + sub + "\nScanning " + t + "\n",
       {b, a}},
      {"the subdirectory named another way",
       {again, t},
       "Scanning " + t + "\nScanning " + sub + "\n",
       {a, b}},
      {"a root written twice among others",
       {u, t, u},
       "Scanning " + u + "\nScanning " + t + "\nScanning " + sub + "\n",
       {c, a, b}},
  };
  for (const Case &one : cases) {
    SCOPED_TRACE(one.name);
    ScanResult result = ScanRoots(one.roots);
    EXPECT_EQ(result.out, one.out);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.complete);
    EXPECT_EQ(result.files, one.files);
  }
  std::error_code error;
  fs::create_hard_link(a, Path("u/hard.c"), error);
  if (error) {
    GTEST_SKIP() << "hard links cannot be made here";
  }
  ScanResult result = ScanRoots({t, u});
  EXPECT_EQ(Sorted(result.files), Sorted({a, b, c, Path("u/hard.c")}));
}

// Limits on the identities kept that leave the table no slot at all, or
// a few, beside the roots'.
constexpr size_t kTinySeenLimits[] = {0, 16, 64, 100, 256};

// With the table full, overlapping, repeated and twice-named roots give
// exactly what they give with the whole set: every root's identity is known
// before the walk, whatever the table holds.
TEST_F(ScanTree, OverlappingRootsStayExactWhenTheSetIsFull) {
  WriteFile("t/a.c", "");
  WriteFile("t/sub/b.c", "");
  WriteFile("t/sub/deeper/c.c", "");
  WriteFile("t/sub/deeper/more/d.c", "");
  WriteFile("t/w/e.c", "");
  WriteFile("t/w/x/f.c", "");
  WriteFile("u/g.c", "");
  WriteFile("u/v/h.c", "");
  MakeComb(Path("t/sub/comb"), 4, 3, "");
  const std::string t = Path("t");
  const std::string sub = Path("t/sub");
  const std::string deeper = Path("t/sub/deeper");
  const std::string u = Path("u");
  const std::string again = t + Sep() + "." + Sep() + "sub";
  const std::vector<std::vector<std::string>> root_lists = {
      {t, sub},         {sub, t},
      {t, sub, t},      {sub, t, sub},
      {again, t},       {t, again},
      {u, t, u},        {t, t},
      {sub, sub},       {deeper, t},
      {t, deeper},      {t, deeper, sub},
      {deeper, sub, t}, {sub, u, deeper, t, u},
  };
  for (const std::vector<std::string> &roots : root_lists) {
    ScanResult whole = ScanRoots(roots);
    ASSERT_EQ(std::tie(whole.err, whole.complete),
              std::make_tuple(std::string(), true));
    for (size_t limit : kTinySeenLimits) {
      SCOPED_TRACE(testing::PrintToString(roots) + " within " +
                   std::to_string(limit) + " bytes");
      ScanResult result = ScanRoots(roots, limit);
      EXPECT_EQ(std::tie(result.out, result.err, result.files, result.complete),
                std::tie(whole.out, whole.err, whole.files, whole.complete));
    }
  }
}

// A tree of more directories than the table holds is walked whole, each
// directory once, in the order of the plain walk.
TEST_F(ScanTree, TreeBiggerThanTheSetWalksEachDirectoryOnce) {
  MakeComb(Path("comb"), 6, 5, "");
  WriteFile("comb/top.c", "");
  WriteFile("other/o.c", "");
  MakeDir("other/empty/deeper");
  ScanResult expected;
  ExpectedWalk(root(), &expected);
  ASSERT_EQ(expected.files.size(), 32u);
  for (size_t limit : kTinySeenLimits) {
    SCOPED_TRACE(limit);
    ScanResult result = ScanRoots({root()}, limit);
    EXPECT_EQ(std::tie(result.out, result.err, result.files, result.complete),
              std::tie(expected.out, expected.err, expected.files,
                       expected.complete));
  }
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

// A SourceTake that appends every path it is handed to the term list
// `files`.
void TakeInto(const char *path, int listed_regular, const SourceRoot *root,
              void *files) {
  (void)listed_regular;
  (void)root;
  term_list_append(static_cast<DynArray *>(files), path);
}

// Scans `roots` with scan_roots() (the root written last first) and a
// filter of the file types `types` and the skipped directories `skip`;
// `plain` passes no filter at all.
ScanResult ScanFiltered(const std::vector<std::string> &roots,
                        const std::vector<std::string> &types,
                        const std::vector<std::string> &skip,
                        bool plain = false) {
  ScanResult result;
  DynArray root_list = term_list_init();
  DynArray type_list = term_list_init();
  DynArray skip_list = term_list_init();
  for (const std::string &root : roots) {
    term_list_append(&root_list, root.c_str());
  }
  for (const std::string &type : types) {
    term_list_append(&type_list, type.c_str());
  }
  for (const std::string &dir : skip) {
    term_list_append(&skip_list, dir.c_str());
  }
  const WalkFilter filter = {&type_list, &skip_list};
  DynArray files = term_list_init();
  StreamCapture out(stdout);
  StreamCapture err(stderr);
  result.complete =
      scan_roots(&root_list, plain ? nullptr : &filter, TakeInto, &files);
  result.err = err.Take();
  result.out = out.Take();
  result.files = Strings(files);
  term_list_free(&files);
  term_list_free(&root_list);
  term_list_free(&type_list);
  term_list_free(&skip_list);
  return result;
}

// The file types name the endings of the files collected, compared with
// ASCII case ignored; without any, ".c" files are collected as before.
TEST_F(ScanTree, CollectsTheFileTypesAskedFor) {
  const char *names[] = {"a.c",       "B.C",   "x.h",   "Y.H",
                         ".h",        "h",     "z.cpp", "w.HPP",
                         "notes.txt", "c.h.c", "a.ch",  "arch.tar.gz"};
  for (const char *name : names) {
    WriteFile(name, "");
  }
  MakeDir("dir.h");  // a directory is walked, never collected
  WriteFile("dir.h/inner.h", "");
  struct Case {
    const char *name;
    std::vector<std::string> types;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"none given: .c", {}, {"a.c", "B.C", "c.h.c"}},
      {".c", {".c"}, {"a.c", "B.C", "c.h.c"}},
      {".c and .h",
       {".c", ".h"},
       {"a.c", "B.C", "x.h", "Y.H", ".h", "c.h.c", "dir.h/inner.h"}},
      {"case ignored", {".H"}, {"x.h", "Y.H", ".h", "dir.h/inner.h"}},
      {"endings without a dot",
       {"pp", "h"},
       {"x.h", "Y.H", ".h", "h", "z.cpp", "w.HPP", "a.ch", "dir.h/inner.h"}},
      {"two dots", {".TAR.gz"}, {"arch.tar.gz"}},
      {"a whole name", {"notes.txt"}, {"notes.txt"}},
      {"longer than every name", {"a-long-ending.c"}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> expected;
    for (const std::string &file : c.files) {
      expected.push_back(Path(file));
    }
    ScanResult result = ScanFiltered({root()}, c.types, {});
    EXPECT_EQ(Sorted(result.files), Sorted(expected));
  }
  // No filter at all is the plain walk.
  EXPECT_EQ(Sorted(ScanFiltered({root()}, {}, {}, true).files),
            Sorted({Path("a.c"), Path("B.C"), Path("c.h.c")}));
}

// Directories named in the skip list, whole and with ASCII case ignored,
// are neither entered nor named on the console, at any depth; the
// dailysrc rule still holds beside them, and a root is walked whatever its
// name.
TEST_F(ScanTree, SkipsTheDirectoriesAskedFor) {
  WriteFile("top.c", "");
  WriteFile(".git/g.c", "");
  WriteFile(".git/objects/o.c", "");
  WriteFile("build/b.c", "");
  WriteFile("build/build/bb.c", "");
  WriteFile("src/Build/s.c", "");
  WriteFile("src/builds/t.c", "");
  WriteFile("src/mybuild/u.c", "");
  WriteFile("dailysrc/d.c", "");
  WriteFile("dailysrc/sub/e.c", "");
  struct Case {
    const char *name;
    std::vector<std::string> roots;
    std::vector<std::string> skip;
    std::vector<std::string> scanned;  // the directories named, relative
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"nothing skipped but below dailysrc",
       {""},
       {},
       {"", ".git", ".git/objects", "build", "build/build", "src", "src/Build",
        "src/builds", "src/mybuild", "dailysrc"},
       {"top.c", ".git/g.c", ".git/objects/o.c", "build/b.c",
        "build/build/bb.c", "src/Build/s.c", "src/builds/t.c",
        "src/mybuild/u.c", "dailysrc/d.c"}},
      {".git and build",
       {""},
       {".git", "build"},
       {"", "src", "src/builds", "src/mybuild", "dailysrc"},
       {"top.c", "src/builds/t.c", "src/mybuild/u.c", "dailysrc/d.c"}},
      {"case ignored, whole names only",
       {""},
       {"BUILD", ".GIT"},
       {"", "src", "src/builds", "src/mybuild", "dailysrc"},
       {"top.c", "src/builds/t.c", "src/mybuild/u.c", "dailysrc/d.c"}},
      {"a directory of the dailysrc rule",
       {""},
       {"DailySrc", "objects"},
       {"", ".git", "build", "build/build", "src", "src/Build", "src/builds",
        "src/mybuild"},
       {"top.c", ".git/g.c", "build/b.c", "build/build/bb.c", "src/Build/s.c",
        "src/builds/t.c", "src/mybuild/u.c"}},
      {"roots named in the list are walked, the last first",
       {"src/builds", "build"},
       {"build", "builds"},
       {"build", "src/builds"},
       {"build/b.c", "src/builds/t.c"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> roots;
    for (const std::string &dir : c.roots) {
      roots.push_back(dir.empty() ? root() : Path(dir));
    }
    ScanResult expected;
    for (const std::string &dir : c.scanned) {
      expected.out += "Scanning " + (dir.empty() ? root() : Path(dir)) + "\n";
    }
    for (const std::string &file : c.files) {
      expected.files.push_back(Path(file));
    }
    ScanResult result = ScanFiltered(roots, {".c"}, c.skip);
    EXPECT_EQ(std::tie(result.err, result.complete),
              std::tie(expected.err, expected.complete));
    EXPECT_EQ(SortedLinesWithEnds(result.out),
              SortedLinesWithEnds(expected.out));
    EXPECT_EQ(Sorted(result.files), Sorted(expected.files));
  }
}

#ifndef _WIN32
// What a walk in a child process gave.
struct ChildScan {
  bool ended = false;              // the child ended normally
  bool complete = false;           // what scan_root() returned
  bool kept_descriptors = false;   // as many open afterwards as before
  std::string out;                 // its standard output
  std::string err;                 // its standard error
  std::vector<std::string> files;  // the file list, one path a line
};

constexpr int kChildIncomplete = 1;
constexpr int kChildLeaked = 2;
constexpr int kChildCannotSetUp = 64;

ChildScan FinishChildScan(pid_t child, const std::string &io_dir);

// Walks `root` with scan_root() in a child process, so that the limit on
// open files (`open_file_limit` in all, or, when negative, that many more
// than the child has open; 0 for none) and the console stay the child's.
ChildScan ScanInChild(const std::string &root, int open_file_limit,
                      const std::string &io_dir) {
  const std::string out_path = io_dir + "/out.txt";
  const std::string err_path = io_dir + "/err.txt";
  const std::string list_path = io_dir + "/list.txt";
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
      _exit(kChildCannotSetUp);
    }
    close(out);
    close(err);
    int before = OpenDescriptors();
    if (open_file_limit != 0) {
      // The lowest free descriptor, when all below it are taken.
      rlim_t limit = static_cast<rlim_t>(open_file_limit);
      if (open_file_limit < 0) {
        int lowest_free = dup(0);
        close(lowest_free);
        limit = static_cast<rlim_t>(lowest_free - open_file_limit);
      }
      rlimit limits{limit, limit};
      if (setrlimit(RLIMIT_NOFILE, &limits) != 0) {
        _exit(kChildCannotSetUp);
      }
    }
    DynArray files = term_list_init();
    bool complete = scan_root(root.c_str(), &files);
    fflush(stdout);
    fflush(stderr);
    int after = OpenDescriptors();
    FILE *list = fopen(list_path.c_str(), "wb");
    if (list == nullptr) {
      _exit(kChildCannotSetUp);
    }
    for (uint32_t i = 0; i < files.count; ++i) {
      fprintf(list, "%s\n", term_list_at(&files, i));
    }
    fclose(list);
    _exit((complete ? 0 : kChildIncomplete) |
          (before == after ? 0 : kChildLeaked));
  }
  return FinishChildScan(child, io_dir);
}

// Waits for the walk in the process `child` and reads what it left in
// `io_dir`.
ChildScan FinishChildScan(pid_t child, const std::string &io_dir) {
  const std::string out_path = io_dir + "/out.txt";
  const std::string err_path = io_dir + "/err.txt";
  const std::string list_path = io_dir + "/list.txt";
  ChildScan result;
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) >= kChildCannotSetUp) {
    return result;
  }
  result.ended = true;
  result.complete = (WEXITSTATUS(status) & kChildIncomplete) == 0;
  result.kept_descriptors = (WEXITSTATUS(status) & kChildLeaked) == 0;
  result.out = ReadFileBytes(out_path);
  result.err = ReadFileBytes(err_path);
  std::string listed = ReadFileBytes(list_path);
  for (size_t start = 0; start < listed.size();) {
    size_t end = listed.find('\n', start);
    result.files.push_back(listed.substr(start, end - start));
    start = end + 1;
  }
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  unlink(list_path.c_str());
  return result;
}

#ifdef __linux__
// A directory bound onto another.
struct BindMount {
  std::string source;  // the directory shown
  std::string target;  // where it is shown again
};

constexpr int kChildCannotMount = 65;

// Walks `root` with scan_roots_within() and `seen_bytes` (scan_roots()
// without it) in a child process that first makes each of `binds` in a
// mount namespace of its own, so that no mount outlives it. Its files may
// grow to 16 MiB at most, so that a walk that would never end is stopped
// instead of filling the disk. Sets `*mounted` to whether the binds could
// be made.
ChildScan ScanMountedInChild(const std::string &root,
                             const std::vector<BindMount> &binds,
                             std::optional<size_t> seen_bytes,
                             const std::string &io_dir, bool *mounted) {
  const std::string out_path = io_dir + "/out.txt";
  const std::string err_path = io_dir + "/err.txt";
  const std::string list_path = io_dir + "/list.txt";
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      _exit(kChildCannotMount);
    }
    for (const BindMount &bind : binds) {
      if (mount(bind.source.c_str(), bind.target.c_str(), nullptr, MS_BIND,
                nullptr) != 0) {
        _exit(kChildCannotMount);
      }
    }
    rlimit file_size{16 << 20, 16 << 20};
    rlimit no_core{0, 0};
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (setrlimit(RLIMIT_FSIZE, &file_size) != 0 ||
        setrlimit(RLIMIT_CORE, &no_core) != 0 || out < 0 || err < 0 ||
        dup2(out, 1) < 0 || dup2(err, 2) < 0) {
      _exit(kChildCannotSetUp);
    }
    close(out);
    close(err);
    int before = OpenDescriptors();
    DynArray roots = term_list_init();
    term_list_append(&roots, root.c_str());
    DynArray files = term_list_init();
    bool complete = seen_bytes
                        ? scan_roots_within(&roots, nullptr, *seen_bytes,
                                            CollectTaken, &files)
                        : scan_roots(&roots, nullptr, CollectTaken, &files);
    fflush(stdout);
    fflush(stderr);
    int after = OpenDescriptors();
    FILE *list = fopen(list_path.c_str(), "wb");
    if (list == nullptr) {
      _exit(kChildCannotSetUp);
    }
    for (uint32_t i = 0; i < files.count; ++i) {
      fprintf(list, "%s\n", term_list_at(&files, i));
    }
    fclose(list);
    _exit((complete ? 0 : kChildIncomplete) |
          (before == after ? 0 : kChildLeaked));
  }
  // Looked at without reaping, so that FinishChildScan() can wait for it.
  siginfo_t info{};
  *mounted =
      child > 0 &&
      waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) == 0 &&
      !(info.si_code == CLD_EXITED && info.si_status == kChildCannotMount);
  return FinishChildScan(child, io_dir);
}
#endif

class ScanDepth : public ScanTree {
 protected:
  void SetUp() override {
    ScanTree::SetUp();
    io_ = root() + "-io";
    ASSERT_EQ(mkdir(io_.c_str(), 0700), 0);
  }

  void TearDown() override {
    RemoveChain(Path("deep"));
    rmdir(io_.c_str());
    ScanTree::TearDown();
  }

  std::string io_;
};

// The scan reaches every depth of a tree far deeper than the path limit,
// and of a wide tree, with few descriptors: every directory is entered,
// every file is found, nothing is said on standard error and no
// descriptor is left open.
TEST_F(ScanDepth, ReachesEveryDepthWithFewDescriptors) {
  constexpr int kDepth = 10000;
  const std::vector<int> file_depths = {1, 2500, 5000, kDepth};
  MakeDir("deep");
  ASSERT_TRUE(MakeChain(Path("deep"), kDepth, file_depths, "f.c", ""));
  MakeComb(Path("wide"), 20, 4, "");

  ScanResult deep;
  std::string dir = Path("deep");
  for (int level = 0; level <= kDepth; ++level) {
    deep.out += "Scanning " + dir + "\n";
    dir += "/d";
  }
  for (int depth : file_depths) {
    deep.files.push_back(ChainPath(Path("deep"), depth) + "/f.c");
  }
  ScanResult wide;
  ExpectedWalk(Path("wide"), &wide);
  ASSERT_EQ(wide.files.size(), 80u);

  struct Case {
    const char *name;
    std::string root;
    int open_file_limit;
    const ScanResult *expected;
  };
  const Case cases[] = {
      {"10,000 levels", Path("deep"), 0, &deep},
      {"10,000 levels, 16 descriptors", Path("deep"), 16, &deep},
      {"20 levels of 4, 16 descriptors", Path("wide"), 16, &wide},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ChildScan result = ScanInChild(c.root, c.open_file_limit, io_);
    ASSERT_TRUE(result.ended);
    EXPECT_TRUE(result.out == c.expected->out)
        << FirstDifference(result.out, c.expected->out);
    EXPECT_EQ(std::tie(result.files, result.err, result.complete,
                       result.kept_descriptors),
              std::make_tuple(c.expected->files, c.expected->err, true, true));
  }
}

#ifdef __linux__
// A directory mounted inside itself, below its root or as the root, is
// never entered, whether or not the table of identities has room: the walk
// ends. A directory shown twice elsewhere in the tree is walked where it is
// reached first while the table holds it, and twice once it is full.
TEST_F(ScanDepth, DirectoryMountedInsideItselfIsNeverEntered) {
  WriteFile("r/a.c", "");
  WriteFile("r/s/b.c", "");
  WriteFile("r/s/t/c.c", "");
  WriteFile("r/m/d.c", "");
  MakeDir("r/s/t/loop");
  MakeDir("r/s/t/up");
  MakeDir("r/z/dup");
  const std::vector<BindMount> binds = {
      {Path("r/s"), Path("r/s/t/loop")},  // its grandparent
      {Path("r"), Path("r/s/t/up")},      // the root
      {Path("r/m"), Path("r/z/dup")},     // a directory elsewhere
  };
  // The walk meets r's subdirectories in the order the system lists them.
  bool m_first = false;
  for (const fs::directory_entry &entry : fs::directory_iterator(Path("r"))) {
    std::string name = entry.path().filename().string();
    if (name == "m" || name == "z") {
      m_first = name == "m";
      break;
    }
  }
  struct Case {
    const char *name;
    std::optional<size_t> seen_bytes;
    bool twice;  // whether r/z/dup is walked beside r/m
  };
  const Case cases[] = {
      {"the whole share", std::nullopt, false},
      {"a megabyte", size_t{1} << 20, false},
      {"no table", 0, true},
      {"24 bytes, the root's alone", 24, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> dirs = {"r", "r/s", "r/s/t", "r/z"};
    std::vector<std::string> files = {"r/a.c", "r/s/b.c", "r/s/t/c.c"};
    if (c.twice || m_first) {
      dirs.push_back("r/m");
      files.push_back("r/m/d.c");
    }
    if (c.twice || !m_first) {
      dirs.push_back("r/z/dup");
      files.push_back("r/z/dup/d.c");
    }
    ChildScan expected;
    for (const std::string &dir : dirs) {
      expected.out += "Scanning " + Path(dir) + "\n";
    }
    for (const std::string &file : files) {
      expected.files.push_back(Path(file));
    }
    bool mounted = false;
    ChildScan result =
        ScanMountedInChild(Path("r"), binds, c.seen_bytes, io_, &mounted);
    if (!mounted) {
      GTEST_SKIP() << "directories cannot be mounted here";
    }
    ASSERT_TRUE(result.ended);
    EXPECT_EQ(std::tie(result.err, result.complete, result.kept_descriptors),
              std::make_tuple(std::string(), true, true));
    EXPECT_EQ(SortedLinesWithEnds(result.out),
              SortedLinesWithEnds(expected.out));
    EXPECT_EQ(Sorted(result.files), Sorted(expected.files));
  }
}
#endif

// A directory that cannot be listed for a reason of the tool's own (no
// descriptor left) is named on standard error and marks the scan
// incomplete, rather than passing for an empty one.
TEST_F(ScanDepth, OutOfDescriptorsIsSaid) {
  WriteFile("r/a.c", "");
  WriteFile("r/s/b.c", "");
  // One descriptor more than the child holds: the root's listing.
  ChildScan result = ScanInChild(Path("r"), -1, io_);
  ASSERT_TRUE(result.ended);
  ChildScan expected;
  expected.out = "Scanning " + Path("r") + "\nScanning " + Path("r/s") + "\n";
  expected.err =
      "srcsearch: cannot search " + Path("r/s") + ": Too many open files\n";
  expected.files = {Path("r/a.c")};
  EXPECT_EQ(
      std::tie(result.out, result.err, result.files, result.complete,
               result.kept_descriptors),
      std::make_tuple(expected.out, expected.err, expected.files, false, true));
}
#endif

}  // namespace
