// SPDX-License-Identifier: MIT
// Fault tests of the tool's input: roots that cannot be searched, trees
// deeper than the system's path limit or than the open files allow, source
// names that are devices or FIFOs, or become one after the listing, source
// files the disk fails to read, and a settings file that is no regular
// file. Each runs the built srcsearch and checks that it ends in bounded
// time, says on standard error what it could not search, exits with the
// status that tells so, and still writes the page of what it could search.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/deep_tree.h"
#include "tests/page_model.h"
#include "tests/run_tool.h"
#include "tests/test_util.h"

namespace {

constexpr uid_t kNobody = 65534;
constexpr int kWrapperDescriptors = 16;

const char kNoRootsNotice[] =
    "No search roots in config.txt: searching the current directory. Add a "
    "line such as \"Search roots: src, ../lib\" to choose them.\n";

// One file on the page: its path as shown, and its lines, all of which
// match the search word.
struct ShownFile {
  std::string shown;
  std::vector<std::string> lines;
  std::string linked = "";  // the path below the working directory that
                            // its link leads to, when not `shown`
};

class InputFault : public ToolDirTest {
 protected:
  void TearDown() override {
    RemoveChain(Path("deep"));
    ToolDirTest::TearDown();
  }

  // The page for `files`, searched for the one word `word`.
  std::string ExpectedPage(const std::string &word,
                           const std::vector<ShownFile> &files) const {
    std::string summary;
    std::string details;
    for (const ShownFile &file : files) {
      const std::string linked = file.linked.empty() ? file.shown : file.linked;
      const std::string link = "<a href='" + FileUrl(root() + "/" + linked) +
                               "'>" + HtmlEscape(file.shown) + "</a>";
      summary += "<tr><th>" + link + "</th><td>" +
                 std::to_string(file.lines.size()) + "</td></tr>\n";
      for (size_t i = 0; i < file.lines.size(); ++i) {
        details += "<tr><td>" + link + "</td><td>" + std::to_string(i + 1) +
                   "</td><td>" + HtmlEscape(file.lines[i]) + "</td></tr>\n";
      }
    }
    return kPageHead + PageHeader({word}) + summary + "</table>\n\n<table>" +
           details + kPageTail;
  }

  std::string Page() const {
    return ReadFileBytes(Path("out.html"));
  }
};

// What a run gave, in one record, so that one check compares it whole.
struct Outcome {
  bool ended;
  int status;
  std::string out;
  std::string err;
  bool page_as_expected;
};

bool operator==(const Outcome &a, const Outcome &b) {
  return std::tie(a.ended, a.status, a.out, a.err, a.page_as_expected) ==
         std::tie(b.ended, b.status, b.out, b.err, b.page_as_expected);
}

void PrintTo(const Outcome &o, std::ostream *os) {
  *os << "{ended " << o.ended << ", status " << o.status << ", out \""
      << o.out.substr(0, 300) << "\", err \"" << o.err.substr(0, 300)
      << "\", page as expected " << o.page_as_expected << "}";
}

// A root that is missing, a file or unreadable is named on standard error
// with the reason and makes the exit status 2, while the other roots are
// searched and their page is written; roots that can all be searched say
// nothing and exit with status 0.
TEST_F(InputFault, RootsThatCannotBeSearchedAreSaid) {
  WriteFile("src/a.c", "foo\n");
  WriteFile("other/b.c", "foo\n");
  WriteFile("notes.txt", "foo\n");
  MakeDir("locked");
  // Root reads anything, so as root the run drops to an unprivileged user,
  // who owns the working directory but may not read "locked".
  const bool as_nobody = geteuid() == 0;
  struct Case {
    const char *roots;
    std::string out;
    std::string err;
    int status;
    std::vector<ShownFile> page;
  };
  const Case cases[] = {
      {"src, missing",
       "Scanning missing\nScanning src\nsrc/a.c\n",
       "srcsearch: cannot search missing: No such file or directory\n",
       2,
       {{"src/a.c", {"foo"}}}},
      {"notes.txt, src",
       "Scanning src\nScanning notes.txt\nsrc/a.c\n",
       "srcsearch: cannot search notes.txt: Not a directory\n",
       2,
       {{"src/a.c", {"foo"}}}},
      {"locked, src",
       "Scanning src\nScanning locked\nsrc/a.c\n",
       "srcsearch: cannot search locked: Permission denied\n",
       2,
       {{"src/a.c", {"foo"}}}},
      {"missing/x, src, /nonexistent/dir",
       "Scanning /nonexistent/dir\nScanning src\nScanning missing/x\n"
       "src/a.c\n",
       "srcsearch: cannot search /nonexistent/dir: No such file or "
       "directory\nsrcsearch: cannot search missing/x: No such file or "
       "directory\n",
       2,
       {{"src/a.c", {"foo"}}}},
      {"src, other",
       "Scanning other\nScanning src\nother/b.c\nsrc/a.c\n",
       "",
       0,
       {{"other/b.c", {"foo"}}, {"src/a.c", {"foo"}}}},
      {"src", "Scanning src\nsrc/a.c\n", "", 0, {{"src/a.c", {"foo"}}}},
  };
  if (as_nobody) {
    ASSERT_EQ(chown(root().c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(chmod(Path("locked").c_str(), 0), 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.roots);
    WriteFile("config.txt", std::string("Search roots: ") + c.roots + "\n");
    unlink(Path("out.html").c_str());
    ToolRun options = Options({"foo"});
    options.as_nobody = as_nobody;
    ToolResult run = RunTool(SRCSEARCH_BINARY, options);
    if (run.status == kCannotDropRights || run.status == kCannotExec) {
      GTEST_SKIP() << "the tool cannot run as an unprivileged user here: "
                   << run.err;
    }
    const Outcome got = {run.ended, run.status, run.out, run.err,
                         Page() == ExpectedPage("foo", c.page)};
    const Outcome expected = {true, c.status, c.out, c.err, true};
    EXPECT_EQ(got, expected);
  }
  chmod(Path("locked").c_str(), 0755);
}

// The tool finds every file of a tree far deeper than the path limit, with
// or without a small limit of open files, and of a wide tree with a small
// limit: all with exit status 0 and nothing on standard error.
TEST_F(InputFault, EveryDepthWithFewOpenFiles) {
  constexpr int kDepth = 10000;
  const std::vector<int> file_depths = {1, 2500, 5000, kDepth};
  MakeDir("deep");
  ASSERT_TRUE(MakeChain(Path("deep"), kDepth, file_depths, "f.c", "foo\n"));
  std::string deep_out;
  std::string dir = "deep";
  for (int level = 0; level <= kDepth; ++level) {
    deep_out += "Scanning " + dir + "\n";
    dir += "/d";
  }
  std::vector<ShownFile> deep_page;
  for (int depth : file_depths) {
    const std::string shown = ChainPath("deep", depth) + "/f.c";
    deep_out += shown + "\n";
    deep_page.push_back({shown, {"foo"}});
  }
  // A comb of 20 levels of 4: a walk that keeps one listing per level runs
  // out of 16 open files.
  MakeComb(Path("wide"), 20, 4, "foo\n");
  struct Case {
    const char *name;
    const char *roots;
    int open_file_limit;
  };
  const Case cases[] = {
      {"10,000 levels", "deep", 0},
      {"10,000 levels, 16 open files", "deep", 16},
      {"20 levels of 4, 16 open files", "wide", 16},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("config.txt", std::string("Search roots: ") + c.roots + "\n");
    ToolRun options = Options({"foo"});
    options.open_file_limit = c.open_file_limit;
    if (c.open_file_limit > 0 && getenv("SRCSEARCH_WRAPPER") != nullptr) {
      // A memory checker in front of the tool keeps descriptors of its
      // own within the same limit.
      options.open_file_limit += kWrapperDescriptors;
    }
    ToolResult run = RunTool(SRCSEARCH_BINARY, options);
    EXPECT_EQ(std::make_tuple(run.ended, run.status, run.err),
              std::make_tuple(true, 0, std::string()));
    if (std::string(c.roots) == "deep") {
      EXPECT_TRUE(run.out == deep_out) << FirstDifference(run.out, deep_out);
      EXPECT_TRUE(Page() == ExpectedPage("foo", deep_page))
          << FirstDifference(Page(), ExpectedPage("foo", deep_page));
    } else {
      // Every one of the 80 files, each once, in whatever order the
      // directories list them.
      size_t files = 0;
      for (size_t at = run.out.find("/f.c\n"); at != std::string::npos;
           at = run.out.find("/f.c\n", at + 1)) {
        ++files;
      }
      size_t rows = 0;
      const std::string page = Page();
      for (size_t at = page.find("<tr><th>"); at != std::string::npos;
           at = page.find("<tr><th>", at + 1)) {
        ++rows;
      }
      EXPECT_EQ(std::make_pair(files, rows),
                std::make_pair(size_t{80}, size_t{80}));
    }
  }
}

#ifdef SRCSEARCH_OPEN_WATCH_SHIM
// A source name that is, or links to, a device or a FIFO is never opened:
// its type is looked at first, since opening some devices has effects of
// its own and opening a FIFO can block. Only the regular file is opened.
TEST_F(InputFault, DeviceOrFifoNamedAsSourceIsNeverOpened) {
  WriteFile("config.txt", "Search roots: src\n");
  WriteFile("src/q.c", "foo\n");
  ASSERT_EQ(symlink("/dev/null", Path("src/p.c").c_str()), 0);
  ASSERT_EQ(mkfifo(Path("src/f.c").c_str(), 0600), 0);
  ASSERT_EQ(symlink("f.c", Path("src/l.c").c_str()), 0);
  const std::string log = io_ + "/opens.log";
  ToolRun options = Options({"foo"});
  options.env = {std::string("LD_PRELOAD=") + SRCSEARCH_OPEN_WATCH_SHIM,
                 "SRCSEARCH_OPEN_LOG=" + log,
                 // The preloaded library comes before the sanitizer's.
                 AsanOptionsWith("verify_asan_link_order=0")};
  ToolResult run = RunTool(SRCSEARCH_BINARY, options);
  const std::string opened = ReadFileBytes(log);
  unlink(log.c_str());
  // The regular file shows that the shim sees the tool's opens.
  const bool page_as_expected =
      Page() == ExpectedPage("foo", {{"src/q.c", {"foo"}}});
  EXPECT_EQ(
      std::make_tuple(run.ended, run.status, run.err, opened, page_as_expected),
      std::make_tuple(true, 0, std::string(), std::string("q.c\n"), true));
}
#endif

#ifdef SRCSEARCH_OPEN_WATCH_SHIM
// A name that the listing shows as a regular file and that becomes a FIFO
// or a device before the tool opens it is never opened for reading: the
// tool looks at what the name is at the moment it opens it. Were the FIFO
// opened without O_NONBLOCK, the open would wait for a writer; the run has
// a time limit either way.
TEST_F(InputFault, DeviceOrFifoSwappedInAfterTheListingIsNeverOpened) {
  WriteFile("config.txt", "Search roots: src\n");
  const std::string log = io_ + "/opens.log";
  const std::string swap_log = io_ + "/swap.log";
  for (const char *to : {"fifo", "device"}) {
    SCOPED_TRACE(to);
    WriteFile("src/u.c", "foo u\n");
    WriteFile("src/v.c", "foo v\n");
    ToolRun options = Options({"foo"});
    options.time_limit_seconds = 20;
    options.env = {std::string("LD_PRELOAD=") + SRCSEARCH_OPEN_WATCH_SHIM,
                   "SRCSEARCH_OPEN_LOG=" + log, "SRCSEARCH_SWAP_NAME=v.c",
                   std::string("SRCSEARCH_SWAP_TO=") + to,
                   "SRCSEARCH_SWAP_LOG=" + swap_log,
                   // The preloaded library comes before the sanitizer's.
                   AsanOptionsWith("verify_asan_link_order=0")};
    ToolResult run = RunTool(SRCSEARCH_BINARY, options);
    const std::string opened = ReadFileBytes(log);
    const std::string swapped = ReadFileBytes(swap_log);
    unlink(log.c_str());
    unlink(swap_log.c_str());
    unlink(Path("src/v.c").c_str());
    if (std::string(to) == "device" && swapped == "swap failed\n") {
      // Only root may make a device, on a file system that allows them.
      continue;
    }
    // The regular file shows that the shim sees the tool's opens.
    const Outcome got = {
        run.ended, run.status, run.out, run.err + swapped + opened,
        Page() == ExpectedPage("foo", {{"src/u.c", {"foo u"}}})};
    const Outcome expected = {true, 0, "Scanning src\nsrc/u.c\n",
                              "swapped\nu.c\n", true};
    EXPECT_EQ(got, expected);
  }
}
#endif

#ifdef SRCSEARCH_READ_ERROR_SHIM
// A source file that the system fails to read, at its open, at a read in
// the middle or when a long matching line is read again, is named on
// standard error in its place in the list, after the walk's lines, and
// makes the exit status 2. The rows of what was read before the failure
// stay on the page, even those of a file whose rows were too many to hold
// and went into the page before the failure.
TEST_F(InputFault, ReadErrorsAreSaid) {
  // 3 MB of lines "foo NNNNNN" of 11 bytes; the reads fail from 1 MiB on,
  // one byte into line 95,326, so the first 95,325 lines are read whole.
  constexpr int kLines = 290000;
  constexpr size_t kFailFrom = 1 << 20;
  constexpr size_t kLineBytes = 11;
  std::string big;
  std::vector<std::string> big_lines;
  for (int i = 1; i <= kLines; ++i) {
    char text[16];
    snprintf(text, sizeof text, "foo %06d", i);
    big += std::string(text) + "\n";
    if (i * kLineBytes <= kFailFrom) {
      big_lines.push_back(text);
    }
  }
  ASSERT_EQ(big_lines.size(), kFailFrom / kLineBytes);
  // One line of 2 MB, longer than a block: it is searched window by window
  // and read again to be written out.
  const std::string long_line = "foo" + std::string(2u << 20, 'x');
  WriteFile("a/a.c", "foo a\n");
  WriteFile("b/b.c", "foo b\n");
  WriteFile("c/big.c", big);
  WriteFile("d/d.c", "foo d\n");
  WriteFile("e/long.c", long_line);
  struct Case {
    const char *name;
    const char *roots;
    std::vector<std::string> shim;  // the shim's settings
    std::string out;
    std::string err;
    std::vector<ShownFile> page;
  };
  const std::string eio = ": Input/output error\n";
  const Case cases[] = {
      {"an open and a read in the middle fail",
       "d, c, b, a",
       {"SRCSEARCH_EIO_OPEN_NAME=b.c",
        "SRCSEARCH_EIO_READ_PATH=" + Path("c/big.c"),
        "SRCSEARCH_EIO_READ_FROM=" + std::to_string(kFailFrom)},
       "Scanning a\nScanning b\nScanning c\nScanning d\na/a.c\nc/big.c\n"
       "d/d.c\n",
       "srcsearch: cannot read b/b.c" + eio + "srcsearch: cannot read c/big.c" +
           eio,
       {{"a/a.c", {"foo a"}}, {"c/big.c", big_lines}, {"d/d.c", {"foo d"}}}},
      {"the first read fails",
       "d, c",
       {"SRCSEARCH_EIO_READ_PATH=" + Path("c/big.c")},
       "Scanning c\nScanning d\nc/big.c\nd/d.c\n",
       "srcsearch: cannot read c/big.c" + eio,
       {{"d/d.c", {"foo d"}}}},
      {"a long line read again fails",
       "e, a",
       {"SRCSEARCH_EIO_READ_PATH=" + Path("e/long.c"),
        "SRCSEARCH_EIO_REREAD=1"},
       "Scanning a\nScanning e\na/a.c\ne/long.c\n",
       "srcsearch: cannot read e/long.c" + eio,
       // The row of the line ends where its second read failed.
       {{"a/a.c", {"foo a"}}, {"e/long.c", {""}}}},
      {"no failure",
       "d, c",
       {},
       "Scanning c\nScanning d\nc/big.c\nd/d.c\n",
       "",
       {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("config.txt", std::string("Search roots: ") + c.roots + "\n");
    unlink(Path("out.html").c_str());
    ToolRun options = Options({"foo"});
    options.env = {std::string("LD_PRELOAD=") + SRCSEARCH_READ_ERROR_SHIM,
                   // The preloaded library comes before the sanitizer's.
                   AsanOptionsWith("verify_asan_link_order=0")};
    options.env.insert(options.env.end(), c.shim.begin(), c.shim.end());
    ToolResult run = RunTool(SRCSEARCH_BINARY, options);
    if (c.shim.empty()) {
      // The shim itself changes nothing: every line of every file is there.
      std::vector<std::string> all;
      for (int i = 1; i <= kLines; ++i) {
        char text[16];
        snprintf(text, sizeof text, "foo %06d", i);
        all.push_back(text);
      }
      const Outcome got = {
          run.ended, run.status, run.out, run.err,
          Page() ==
              ExpectedPage("foo", {{"c/big.c", all}, {"d/d.c", {"foo d"}}})};
      EXPECT_EQ(got, (Outcome{true, 0, c.out, c.err, true}));
      continue;
    }
    const std::string page = Page();
    const std::string expected_page = ExpectedPage("foo", c.page);
    const Outcome got = {run.ended, run.status, run.out, run.err,
                         page == expected_page};
    EXPECT_EQ(got, (Outcome{true, 2, c.out, c.err, true}))
        << FirstDifference(page, expected_page);
  }
}
#endif

// A config.txt that is a FIFO, a link to /dev/zero or /dev/urandom, or a
// directory is never read: such a file could block the run, or feed it
// without end. The run searches the current directory, as without one.
TEST_F(InputFault, SettingsFileThatIsNoRegularFile) {
  WriteFile("src/a.c", "foo\n");
  struct Case {
    const char *name;
    std::string make;  // "fifo", "dir" or a link target
    std::string out;
  };
  const Case cases[] = {
      {"a FIFO", "fifo", std::string(kNoRootsNotice) + "Scanning .\n"},
      {"a link to /dev/zero", "/dev/zero",
       std::string(kNoRootsNotice) + "Scanning .\n"},
      {"a link to /dev/urandom", "/dev/urandom",
       std::string(kNoRootsNotice) + "Scanning .\n"},
      {"a directory", "dir", std::string(kNoRootsNotice) + "Scanning .\n"},
  };
  const std::string config = Path("config.txt");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.make == "fifo") {
      ASSERT_EQ(mkfifo(config.c_str(), 0600), 0);
    } else if (c.make == "dir") {
      ASSERT_EQ(mkdir(config.c_str(), 0700), 0);
    } else {
      ASSERT_EQ(symlink(c.make.c_str(), config.c_str()), 0);
    }
    ToolRun options = Options({"foo"});
    options.time_limit_seconds = 30;
    ToolResult run = RunTool(SRCSEARCH_BINARY, options);
    if (c.make == "dir") {
      rmdir(config.c_str());
    } else {
      unlink(config.c_str());
    }
    // The current directory is searched: its only source file lies in src,
    // whichever way the directory lists its entries.
    std::string out = run.out;
    const std::string src_lines = "Scanning ./src\n";
    const size_t src_at = out.find(src_lines);
    if (src_at != std::string::npos) {
      out.erase(src_at, src_lines.size());
    }
    const std::string dir_line = "Scanning ./config.txt\n";
    const size_t dir_at = out.find(dir_line);
    if (dir_at != std::string::npos) {
      out.erase(dir_at, dir_line.size());
    }
    // The root "." links to the working directory as the system names it.
    const Outcome got = {
        run.ended, run.status, out, run.err,
        Page() == ExpectedPage("foo", {{"./src/a.c", {"foo"}, "src/a.c"}})};
    const Outcome expected = {true, 0, c.out + "./src/a.c\n", "", true};
    EXPECT_EQ(got, expected);
    EXPECT_NE(src_at, std::string::npos);
  }
}

}  // namespace
