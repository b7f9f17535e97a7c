// SPDX-License-Identifier: MIT
// Fault tests of the page write and the console: each runs the built
// srcsearch and checks that out.html is the old page or the whole new one,
// whatever stops the run (a kill at any moment, a stop signal, a full disk,
// a limit on file size, a second run at once), that the console can neither
// end the run nor reach the page (closed standard streams, a pipe closed
// early, a console file past the size limit), that an out.html that is a
// link, a FIFO or a directory gets what fopen() would give it, and that a
// page root replaces keeps its owner. POSIX only;
// the slow and full disks need a preloaded library, on Linux.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/page_model.h"
#include "tests/run_tool.h"
#include "tests/test_util.h"

namespace {

// Lines of the large file: enough detail rows that the page outgrows what
// the tool holds in memory and goes through a scratch file (over 16 MB).
constexpr int kBigLines = 150000;

// How long a run that fails at once may take: a second, or more where a
// sanitizer or a memory checker slows every run down.
#ifdef SRCSEARCH_TEST_SANITIZED
const auto kPromptly = std::chrono::seconds(10);
#else
const auto kPromptly =
    std::chrono::seconds(getenv("SRCSEARCH_WRAPPER") != nullptr ? 10 : 1);
#endif

class PageFault : public ToolDirTest {
 protected:
  ToolResult RunWith(const ToolRun &run) const {
    return RunTool(SRCSEARCH_BINARY, run);
  }

  std::string Page() const {
    return ReadFileBytes(Path("out.html"));
  }

  // One file src/a.c with the line "foo".
  void MakeSmallTree() const {
    WriteFile("config.txt", "Search roots: src\n");
    WriteFile("src/a.c", "foo\n");
  }

  // The page of MakeSmallTree() searched for "foo".
  std::string SmallPage() const {
    const std::string link = "<a href='" + FileUrl(root() + "/src/a.c") + "'>" +
                             HtmlEscape("src/a.c") + "</a>";
    return kPageHead + PageHeader({"foo"}) + "<tr><th>" + link +
           "</th><td>1</td></tr>\n</table>\n\n<table><tr><td>" + link +
           "</td><td>1</td><td>foo</td></tr>\n" + kPageTail;
  }

  // a/big.c, whose kBigLines lines each hold "foo" and every other one
  // "bar", then `small_files` files under b, each with one line "foo", so
  // that the console has much to say after the large file.
  void MakeBigTree(int small_files) const {
    WriteFile("config.txt", "Search roots: b, a\n");
    std::string big;
    for (int i = 1; i <= kBigLines; ++i) {
      big += (i % 2 == 0 ? "foo bar " : "foo ") + std::to_string(i) + "\n";
    }
    WriteFile("a/big.c", big);
    MakeDir("b");
    for (int i = 0; i < small_files; ++i) {
      WriteFile("b/small-file-with-a-long-name-" + std::to_string(i) + ".c",
                "foo\n");
    }
  }

  // Names that the page write left in the directory `relative` of the
  // working directory: its new files are hidden, and no test makes others.
  std::vector<std::string> Leftovers(const std::string &relative = "") const {
    std::vector<std::string> names;
    DIR *dir = opendir(Path(relative).c_str());
    if (dir == nullptr) {
      return {};
    }
    while (dirent *entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name[0] == '.' && name != "." && name != "..") {
        names.push_back(relative.empty() ? name : relative + "/" + name);
      }
    }
    closedir(dir);
    return names;
  }

  void RemoveLeftovers() const {
    for (const std::string &name : Leftovers()) {
      unlink(Path(name).c_str());
    }
  }

 private:
};

// "old", "new" or what else `page` is.
std::string Which(const std::string &page, const std::string &old_page,
                  const std::string &new_page) {
  if (page == old_page) {
    return "old";
  }
  if (page == new_page) {
    return "new";
  }
  return "a page of " + std::to_string(page.size()) + " bytes that is neither";
}

// An old page of `bytes` bytes that shares no byte run with a new one.
std::string OldPage(size_t bytes) {
  std::string page;
  while (page.size() < bytes) {
    page += "<p>the old page, line " + std::to_string(page.size()) + "</p>\n";
  }
  return page;
}

#ifdef SRCSEARCH_PAGE_SHIM
// The environment that makes the page's disk slow or full (tests/page_shim).
std::vector<std::string> ShimEnv(const std::vector<std::string> &settings) {
  std::vector<std::string> env = {
      std::string("LD_PRELOAD=") + SRCSEARCH_PAGE_SHIM,
      "SRCSEARCH_PAGE_NAME=out.html",
      // The preloaded library comes before the sanitizer's runtime.
      AsanOptionsWith("verify_asan_link_order=0"),
  };
  env.insert(env.end(), settings.begin(), settings.end());
  return env;
}

TEST_F(PageFault, KilledRunLeavesTheOldPageOrTheNewOne) {
  MakeBigTree(0);
  const std::string old_page = OldPage(1 << 20);
  ToolResult normal = RunWith(Options({"foo"}));
  ASSERT_EQ(normal.status, 0) << normal.err;
  const std::string new_page = Page();
  ASSERT_GT(new_page.size(), size_t{16} << 20);
  ASSERT_EQ(new_page.rfind(kPageHead, 0), 0u);
  ASSERT_EQ(new_page.substr(new_page.size() - sizeof kPageTail + 1), kPageTail);

  const std::string mark = Path("paused");
  struct Case {
    int kill_after_ms;     // -1: when the page write pauses
    long long pause_at;    // bytes of the page written before the pause
    const char *expected;  // "old", or "old or new"
  };
  const Case cases[] = {
      {-1, 0, "old"},         {-1, 1, "old"},         {-1, 64 << 10, "old"},
      {-1, 1 << 20, "old"},   {-1, 12 << 20, "old"},  {-1, 20 << 20, "old"},
      {0, 0, "old or new"},   {5, 0, "old or new"},   {20, 0, "old or new"},
      {50, 0, "old or new"},  {100, 0, "old or new"}, {150, 0, "old or new"},
      {200, 0, "old or new"}, {300, 0, "old or new"}, {400, 0, "old or new"},
      {600, 0, "old or new"}, {800, 0, "old or new"}, {1200, 0, "old or new"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("killed after " + std::to_string(c.kill_after_ms) +
                 " ms, or at byte " + std::to_string(c.pause_at));
    WriteFileBytes(Path("out.html"), old_page);
    unlink(mark.c_str());
    RemoveLeftovers();
    ToolRun options = Options({"foo"});
    if (c.kill_after_ms >= 0) {
      options.kill_after_ms = c.kill_after_ms;
    } else {
      options.env =
          ShimEnv({"SRCSEARCH_PAGE_PAUSE_AT=" + std::to_string(c.pause_at),
                   "SRCSEARCH_PAGE_MARK=" + mark});
      options.kill_on_file = mark;
    }
    ToolResult run = RunWith(options);
    std::string got = Which(Page(), old_page, new_page);
    if (std::string(c.expected) == "old or new" &&
        (got == "old" || got == "new")) {
      got = c.expected;
    }
    if (c.kill_after_ms < 0 && access(mark.c_str(), F_OK) != 0) {
      got = "never paused in the page write: " + run.err;
    }
    EXPECT_EQ(got, c.expected);
  }
  RemoveLeftovers();
}

// SIGINT, SIGTERM and SIGHUP during the page write end the run as they
// would, killed by the signal, but first remove the new file beside the
// page: only the old page is left. One that the run ignores (nohup) lets
// it go on to write the new page.
TEST_F(PageFault, StopSignalsDuringThePageWriteLeaveNoNewFile) {
  MakeBigTree(0);
  const std::string old_page = OldPage(64 << 10);
  ToolResult normal = RunWith(Options({"foo"}));
  ASSERT_EQ(normal.status, 0);
  const std::string new_page = Page();
  const std::string mark = Path("paused");
  const std::string resume = Path("resume");
  struct Case {
    int signal;
    long long pause_at;  // bytes of the page written before the pause
    bool ignored;        // the run starts with the signal ignored
    std::string expected;
  };
  const std::string stopped = ", page old, 0 files left";
  const Case cases[] = {
      {SIGINT, 0, false, "signal 2" + stopped},
      {SIGTERM, 0, false, "signal 15" + stopped},
      {SIGHUP, 0, false, "signal 1" + stopped},
      {SIGINT, 1 << 20, false, "signal 2" + stopped},
      {SIGTERM, 12 << 20, false, "signal 15" + stopped},
      {SIGHUP, 20 << 20, false, "signal 1" + stopped},
      {SIGHUP, 1 << 20, true, "status 0, page new, 0 files left"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("signal " + std::to_string(c.signal) + " at byte " +
                 std::to_string(c.pause_at) + (c.ignored ? ", ignored" : ""));
    WriteFileBytes(Path("out.html"), old_page);
    unlink(mark.c_str());
    unlink(resume.c_str());
    RemoveLeftovers();
    ToolRun options = Options({"foo"});
    options.env = ShimEnv(
        {"SRCSEARCH_PAGE_PAUSE_AT=" + std::to_string(c.pause_at),
         "SRCSEARCH_PAGE_MARK=" + mark, "SRCSEARCH_PAGE_RESUME=" + resume});
    options.kill_on_file = mark;
    options.kill_signal = c.signal;
    options.time_limit_seconds = 60;
    if (c.ignored) {
      options.ignored_signals = {c.signal};
    }
    // The write goes on once the signal has had its time.
    std::thread resumer([&] {
      for (int waited = 0; waited < 30000 && access(mark.c_str(), F_OK) != 0;
           ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      WriteFileBytes(resume, "");
    });
    ToolResult run = RunWith(options);
    resumer.join();
    std::string got = run.signal != 0 ? "signal " + std::to_string(run.signal)
                                      : "status " + std::to_string(run.status);
    got += ", page " + Which(Page(), old_page, new_page) + ", " +
           std::to_string(Leftovers().size()) + " files left";
    if (access(mark.c_str(), F_OK) != 0) {
      got = "never paused in the page write: " + run.err;
    }
    EXPECT_EQ(got, c.expected);
    RemoveLeftovers();
  }
  unlink(mark.c_str());
  unlink(resume.c_str());
}

TEST_F(PageFault, FullDiskKeepsTheOldPage) {
  MakeBigTree(0);
  const std::string old_page = OldPage(64 << 10);
  struct Case {
    long long full_at;  // bytes of the page that fit on the disk
  };
  // From nothing at all to a disk that fills while the scratch file of the
  // detail rows is copied into the page.
  const Case cases[] = {{0}, {100}, {5000}, {1 << 20}, {20 << 20}};
  for (const Case &c : cases) {
    SCOPED_TRACE("full at " + std::to_string(c.full_at) + " bytes");
    WriteFileBytes(Path("out.html"), old_page);
    ToolRun options = Options({"foo"});
    options.env =
        ShimEnv({"SRCSEARCH_PAGE_FULL_AT=" + std::to_string(c.full_at)});
    ToolResult run = RunWith(options);
    const std::string got = "status " + std::to_string(run.status) + ", " +
                            run.err + "page " + Which(Page(), old_page, "") +
                            ", " + std::to_string(Leftovers().size()) +
                            " files left";
    EXPECT_EQ(got,
              "status 1, srcsearch: cannot write the report out.html: No "
              "space left on device\npage old, 0 files left");
    RemoveLeftovers();
  }
}
#endif

TEST_F(PageFault, TwoRunsAtOnceLeaveOneWholePage) {
  MakeBigTree(0);
  ToolResult foo = RunWith(Options({"foo"}));
  const std::string foo_page = Page();
  ToolResult bar = RunWith(Options({"bar"}));
  const std::string bar_page = Page();
  ASSERT_EQ(foo.status, 0);
  ASSERT_EQ(bar.status, 0);
  ASSERT_NE(foo_page, bar_page);
  // Each run needs console files of its own.
  const std::string second_io = root() + "-io2";
  ASSERT_EQ(mkdir(second_io.c_str(), 0700), 0);
  const std::string mark = Path("paused");
  const std::string resume = Path("resume");
  struct Case {
    long long pause_at;  // -1: both start at once; else the "foo" run
                         // pauses here in its page write until the "bar"
                         // run has started and ended
    const char *expected;
  };
  const Case cases[] = {
      {-1, "foo or bar"}, {-1, "foo or bar"}, {-1, "foo or bar"},
      {-1, "foo or bar"}, {4096, "foo"},      {1 << 20, "foo"},
      {20 << 20, "foo"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("pause at " + std::to_string(c.pause_at));
    // Every round starts from a page longer than either new one.
    WriteFileBytes(Path("out.html"), OldPage(foo_page.size() + 4096));
    unlink(mark.c_str());
    unlink(resume.c_str());
    ToolRun first = Options({"foo"});
#ifdef SRCSEARCH_PAGE_SHIM
    if (c.pause_at >= 0) {
      first.env = ShimEnv(
          {"SRCSEARCH_PAGE_PAUSE_AT=" + std::to_string(c.pause_at),
           "SRCSEARCH_PAGE_RESUME=" + resume, "SRCSEARCH_PAGE_MARK=" + mark});
    }
#else
    if (c.pause_at >= 0) {
      continue;
    }
#endif
    ToolRun second = Options({"bar"});
    second.io_dir = second_io;
    ToolResult first_run;
    std::thread other([&] { first_run = RunWith(first); });
    if (c.pause_at >= 0) {
      for (int waited = 0; waited < 60000 && access(mark.c_str(), F_OK) != 0;
           ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    ToolResult second_run = RunWith(second);
    WriteFileBytes(resume, "");
    other.join();
    const std::string page = Page();
    std::string got = "statuses " + std::to_string(first_run.status) + " " +
                      std::to_string(second_run.status) + ", page ";
    got += page == foo_page   ? "foo"
           : page == bar_page ? "bar"
                              : Which(page, "", "");
    if (std::string(c.expected) == "foo or bar" &&
        (page == foo_page || page == bar_page)) {
      got = "statuses " + std::to_string(first_run.status) + " " +
            std::to_string(second_run.status) + ", page foo or bar";
    }
    EXPECT_EQ(got, std::string("statuses 0 0, page ") + c.expected);
  }
  rmdir(second_io.c_str());
}

TEST_F(PageFault, ClosedStandardStreamsChangeNothing) {
  // The large file fills a scratch file; the small ones after it print
  // many console lines while it is open.
  MakeBigTree(600);
  ToolResult normal = RunWith(Options({"foo"}));
  ASSERT_EQ(normal.status, 0);
  const std::string normal_page = Page();
  struct Case {
    const char *name;
    bool in, out, err;  // which descriptors start closed
    int processors;     // 0: as many as the test has
  };
  // With one processor the tool reads with one thread, which holds
  // descriptor 0 for the directory it reads from: the first scratch file
  // then comes when descriptor 1 is free, if it is closed.
  const Case cases[] = {
      {"standard input", true, false, false, 0},
      {"standard output", false, true, false, 0},
      {"standard error", false, false, true, 0},
      {"all three", true, true, true, 0},
      {"input and output, one processor", true, true, false, 1},
      {"all three, one processor", true, true, true, 1},
      {"output and error, one processor", false, true, true, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.err && getenv("SRCSEARCH_WRAPPER") != nullptr) {
      continue;  // a memory checker in front needs standard error itself
    }
    unlink(Path("out.html").c_str());
    ToolRun options = Options({"foo"});
    options.close_stdin = c.in;
    options.close_stdout = c.out;
    options.close_stderr = c.err;
    options.processors = c.processors;
    ToolResult run = RunWith(options);
    const std::string got = "status " + std::to_string(run.status) + ", page " +
                            Which(Page(), "", normal_page);
    EXPECT_EQ(got, "status 0, page new");
  }
}

TEST_F(PageFault, ConsoleClosedEarlyLeavesTheRunWhole) {
  // Far more console lines than a pipe holds.
  MakeBigTree(3000);
  ToolResult normal = RunWith(Options({"foo"}));
  ASSERT_EQ(normal.status, 0);
  const std::string normal_page = Page();
  struct Case {
    int lines;  // lines read before the pipe is closed
  };
  for (const Case &c : {Case{1}, Case{0}, Case{100}}) {
    SCOPED_TRACE(std::to_string(c.lines) + " lines read");
    WriteFileBytes(Path("out.html"), "old");
    ToolRun options = Options({"foo"});
    options.stdout_pipe_lines = c.lines;
    ToolResult run = RunWith(options);
    const std::string got = "status " + std::to_string(run.status) +
                            ", signal " + std::to_string(run.signal) +
                            ", read " + run.out.substr(0, 11) + ", " + run.err +
                            "page " + Which(Page(), "", normal_page);
    EXPECT_EQ(got, "status 0, signal 0, read " +
                       std::string(c.lines > 0 ? "Scanning a\n" : "") +
                       ", page new");
  }
}

TEST_F(PageFault, PageThatIsNoRegularFile) {
  MakeSmallTree();
  const std::string page = SmallPage();
  const mode_t mask = umask(0);
  umask(mask);
  char created_mode[8];
  snprintf(created_mode, sizeof created_mode, "%o", 0666 & ~mask);
  struct Case {
    const char *name;
    std::vector<std::string> links;  // "name->text" links to make, in order
    const char *fifo;                // a FIFO to make, or null
    bool fifo_reader;                // a process reads the FIFO
    const char *dir;                 // a directory to make, or null
    const char *old_file;            // "name:mode" written with "old", or null
    const char *result_file;         // the file that should hold the page
    std::string expected;            // status, error, the result's bytes, mode
  };
  const std::string ok_page = "status 0, page written, mode ";
  const Case cases[] = {
      {"a FIFO with a reader",
       {},
       "out.html",
       true,
       nullptr,
       nullptr,
       "<fifo>",
       "status 0, page written, mode fifo"},
      {"a FIFO with no reader",
       {},
       "out.html",
       false,
       nullptr,
       nullptr,
       nullptr,
       "status 1, srcsearch: cannot write the report out.html: No such "
       "device or address\n"},
      {"a link to a file",
       {"out.html->pages/real.html"},
       nullptr,
       false,
       "pages",
       "pages/real.html:0600",
       "pages/real.html",
       ok_page + "600"},
      {"a link to a link in another directory",
       {"out.html->pages/link.html", "pages/link.html->real.html"},
       nullptr,
       false,
       "pages",
       "pages/real.html:0640",
       "pages/real.html",
       ok_page + "640"},
      {"a dangling link",
       {"out.html->new.html"},
       nullptr,
       false,
       nullptr,
       nullptr,
       "new.html",
       ok_page + created_mode},
      {"a link into a missing directory",
       {"out.html->missing/new.html"},
       nullptr,
       false,
       nullptr,
       nullptr,
       nullptr,
       "status 1, srcsearch: cannot write the report out.html: No such file "
       "or directory\n"},
      {"a link to itself",
       {"out.html->out.html"},
       nullptr,
       false,
       nullptr,
       nullptr,
       nullptr,
       "status 1, srcsearch: cannot write the report out.html: Too many "
       "levels of symbolic links\n"},
      {"a directory",
       {},
       nullptr,
       false,
       "out.html",
       nullptr,
       nullptr,
       "status 1, srcsearch: cannot write the report out.html: Is a "
       "directory\n"},
      {"a private old page",
       {},
       nullptr,
       false,
       nullptr,
       "out.html:0600",
       "out.html",
       ok_page + "600"},
      {"no page yet",
       {},
       nullptr,
       false,
       nullptr,
       nullptr,
       "out.html",
       ok_page + created_mode},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.dir != nullptr) {
      MakeDir(c.dir);
    }
    for (const std::string &link : c.links) {
      const size_t arrow = link.find("->");
      ASSERT_EQ(symlink(link.substr(arrow + 2).c_str(),
                        Path(link.substr(0, arrow)).c_str()),
                0);
    }
    if (c.old_file != nullptr) {
      const std::string name_and_mode = c.old_file;
      const std::string name = name_and_mode.substr(0, name_and_mode.find(':'));
      WriteFile(name, "old");
      ASSERT_EQ(
          chmod(Path(name).c_str(),
                strtoul(name_and_mode.c_str() + name.size() + 1, nullptr, 8)),
          0);
    }
    int fifo_in = -1;
    int fifo_out = -1;
    std::string fifo_got;
    std::thread fifo_reader;
    if (c.fifo != nullptr) {
      ASSERT_EQ(mkfifo(Path(c.fifo).c_str(), 0644), 0);
    }
    if (c.fifo_reader) {
      // A writer of the test's own keeps the reader from seeing the end
      // before the tool has written.
      fifo_in = open(Path(c.fifo).c_str(), O_RDONLY | O_NONBLOCK);
      fifo_out = open(Path(c.fifo).c_str(), O_WRONLY);
      ASSERT_GE(fifo_in, 0);
      ASSERT_GE(fifo_out, 0);
      fcntl(fifo_in, F_SETFL, 0);
      fifo_reader = std::thread([&] {
        char block[4096];
        ssize_t got;
        while ((got = read(fifo_in, block, sizeof block)) > 0) {
          fifo_got.append(block, static_cast<size_t>(got));
        }
      });
    }
    ToolRun options = Options({"foo"});
    options.time_limit_seconds = 20;
    const auto started = std::chrono::steady_clock::now();
    ToolResult run = RunWith(options);
    const auto took = std::chrono::steady_clock::now() - started;
    if (c.fifo_reader) {
      close(fifo_out);
      fifo_reader.join();
      close(fifo_in);
    }
    std::string got = "status " + std::to_string(run.status) + ", " + run.err;
    if (c.result_file != nullptr) {
      const bool fifo = std::string(c.result_file) == "<fifo>";
      const std::string written =
          fifo ? fifo_got : ReadFileBytes(Path(c.result_file));
      got += written == page ? "page written" : "page wrong: " + written;
      struct stat info;
      if (fifo) {
        got += ", mode fifo";
      } else if (stat(Path(c.result_file).c_str(), &info) == 0) {
        char mode[8];
        snprintf(mode, sizeof mode, "%o", info.st_mode & 0777);
        got += std::string(", mode ") + mode;
      }
    }
    for (const std::string &link : c.links) {
      // Each link is still the link it was.
      const size_t arrow = link.find("->");
      char text[256] = {};
      if (readlink(Path(link.substr(0, arrow)).c_str(), text, sizeof text - 1) <
              0 ||
          link.substr(arrow + 2) != text) {
        got += ", link " + link + " changed";
      }
    }
    if (!run.ended) {
      got += ", still running after 20 s";
    } else if (c.fifo != nullptr && !c.fifo_reader && took > kPromptly) {
      got += ", took too long";
    }
    if (!Leftovers().empty() || !Leftovers("pages").empty()) {
      got += ", files left";
    }
    EXPECT_EQ(got, c.expected);
    std::error_code ignored;
    for (const char *made : {"out.html", "pages", "new.html"}) {
      std::filesystem::remove_all(Path(made), ignored);
    }
  }
}

// Under a limit on the size of the files the run may write, a page that
// would pass it is refused as a full disk refuses it (EFBIG, not the end of
// the run): the old page stays and no new file is left beside it, whether
// the limit meets the page itself or a scratch file of its rows.
TEST_F(PageFault, FileSizeLimitBelowThePageKeepsTheOldPage) {
  struct Case {
    const char *name;
    bool big;                   // the big tree, whose rows need scratch files
    long long file_size_limit;  // bytes
  };
  const Case cases[] = {
      {"a small page over the limit", false, 200},
      {"a page of 16 MB over the limit", true, 4 << 20},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.big) {
      MakeBigTree(0);
    } else {
      MakeSmallTree();
    }
    const std::string old_page = OldPage(100);
    WriteFileBytes(Path("out.html"), old_page);
    ToolRun options = Options({"foo"});
    options.file_size_limit = c.file_size_limit;
    ToolResult run = RunWith(options);
    const std::string got = "status " + std::to_string(run.status) +
                            ", signal " + std::to_string(run.signal) + ", " +
                            run.err + "page " + Which(Page(), old_page, "") +
                            ", " + std::to_string(Leftovers().size()) +
                            " files left";
    EXPECT_EQ(got,
              "status 1, signal 0, srcsearch: cannot write the report "
              "out.html: File too large\npage old, 0 files left");
    RemoveLeftovers();
  }
}

// A console written to a file that reaches the limit on the size of the
// files the run may write stops there as a console that went away stops,
// and the page, smaller than the limit, is written whole.
TEST_F(PageFault, FileSizeLimitBelowTheConsoleEndsTheConsoleOnly) {
  // Files that never match: many console lines, a small page.
  WriteFile("config.txt", "Search roots: b\n");
  for (int i = 0; i < 600; ++i) {
    WriteFile("b/small-file-with-a-long-name-" + std::to_string(i) + ".c",
              "bar\n");
  }
  ToolResult normal = RunWith(Options({"foo"}));
  ASSERT_EQ(normal.status, 0);
  const std::string normal_page = Page();
  constexpr long long kLimit = 8192;
  ASSERT_GT(normal.out.size(), static_cast<size_t>(2 * kLimit));
  ASSERT_LT(normal_page.size(), static_cast<size_t>(kLimit));
  WriteFileBytes(Path("out.html"), "old");
  ToolRun options = Options({"foo"});
  options.file_size_limit = kLimit;
  ToolResult run = RunWith(options);
  const bool console_cut = run.out.size() <= static_cast<size_t>(kLimit) &&
                           normal.out.compare(0, run.out.size(), run.out) == 0;
  const std::string got = "status " + std::to_string(run.status) + ", signal " +
                          std::to_string(run.signal) + ", " + run.err +
                          "console " +
                          (console_cut ? "cut" : "not cut: " + run.out) +
                          ", page " + Which(Page(), "", normal_page);
  EXPECT_EQ(got, "status 0, signal 0, console cut, page new");
}

// A run as root that replaces a page of another user leaves the new page
// with the old one's owner, group and permission bits, so that the user can
// still replace it; a page of root's own stays root's.
TEST_F(PageFault, PageReplacedByRootKeepsItsOwner) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "only root may give a file to another user";
  }
  constexpr uid_t kNobody = 65534;
  MakeSmallTree();
  const std::string report = Path("out.html");
  struct Case {
    const char *name;
    uid_t owner;
    gid_t group;
    mode_t mode;
  };
  const Case cases[] = {
      {"another user's page", kNobody, kNobody, 0640},
      {"another user's page in root's group", kNobody, 0, 0604},
      {"root's page in another group", 0, kNobody, 0660},
      {"root's own page", 0, 0, 0600},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(report, OldPage(4096));
    ASSERT_EQ(chown(report.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(report.c_str(), c.mode), 0);
    ToolResult run = RunWith(Options({"foo"}));
    struct stat info = {};
    ASSERT_EQ(stat(report.c_str(), &info), 0);
    char got[160];
    snprintf(got, sizeof got, "status %d, owner %u:%u, mode %o", run.status,
             static_cast<unsigned>(info.st_uid),
             static_cast<unsigned>(info.st_gid), info.st_mode & 07777);
    char expected[160];
    snprintf(expected, sizeof expected, "status 0, owner %u:%u, mode %o",
             static_cast<unsigned>(c.owner), static_cast<unsigned>(c.group),
             c.mode);
    EXPECT_EQ(std::string(got) + ", page " + Which(Page(), "", SmallPage()),
              std::string(expected) + ", page new");
  }
  // The user whose page it is, who may write the directory, replaces it
  // again after root.
  WriteFileBytes(report, "old");
  ASSERT_EQ(chown(report.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chmod(report.c_str(), 0644), 0);
  ASSERT_EQ(RunWith(Options({"foo"})).status, 0);
  ASSERT_EQ(chown(root().c_str(), kNobody, kNobody), 0);
  WriteFileBytes(Path("config.txt"), "Search roots: src\n");
  ToolRun as_user = Options({"bar"});
  as_user.as_nobody = true;
  ToolResult run = RunWith(as_user);
  ASSERT_EQ(chown(root().c_str(), 0, 0), 0);
  if (run.status == kCannotDropRights || run.status == kCannotExec) {
    GTEST_SKIP() << "the tool cannot run as an unprivileged user here: "
                 << run.err;
  }
  EXPECT_EQ("status " + std::to_string(run.status) + ", " + run.err,
            "status 0, ");
  EXPECT_NE(Page().find("<th>bar</th>"), std::string::npos);
}

TEST_F(PageFault, WritablePageInAReadOnlyDirectoryIsOverwritten) {
  // No new file can go beside the page, so the page is written in place as
  // before. Root writes anywhere, so as root the run drops to an
  // unprivileged user who owns the directory and the page.
  MakeSmallTree();
  const bool as_nobody = geteuid() == 0;
  constexpr uid_t kNobody = 65534;
  const std::string report = Path("out.html");
  WriteFileBytes(report, OldPage(4096));
  if (as_nobody) {
    ASSERT_EQ(chown(report.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chown(root().c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(chmod(root().c_str(), 0555), 0);
  ToolRun options = Options({"foo"});
  options.as_nobody = as_nobody;
  ToolResult run = RunWith(options);
  chmod(root().c_str(), 0755);
  if (as_nobody) {
    ASSERT_EQ(chown(root().c_str(), 0, 0), 0);
  }
  if (run.status == kCannotDropRights || run.status == kCannotExec) {
    GTEST_SKIP() << "the tool cannot run as an unprivileged user here: "
                 << run.err;
  }
  const std::string got = "status " + std::to_string(run.status) + ", " +
                          run.err + "page " + Which(Page(), "", SmallPage());
  EXPECT_EQ(got, "status 0, page new");
}

}  // namespace
