// SPDX-License-Identifier: MIT
// Fault tests of the whole tool on reading files: a sparse file of several
// gigabytes whose first and last lines match, a file that keeps growing
// while the tool reads it, and files that cannot be opened for want of file
// descriptors. Each runs the built srcsearch and checks that it ends, finds
// the lines with their right numbers, keeps its peak memory within 64 MB
// whatever the size of the file, and never leaves a file out in silence.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/page_model.h"
#include "tests/run_tool.h"
#include "tests/test_util.h"

namespace {

// The peak memory the tool may use, whatever it reads.
constexpr long kMemoryLimitKb = 64 * 1024;

class SizeFault : public ToolDirTest {
 protected:
  ToolResult Run(const std::vector<std::string> &args,
                 int open_file_limit = 0) {
    ToolRun run = Options(args);
    run.open_file_limit = open_file_limit;
#ifdef SRCSEARCH_TEST_SANITIZED
    // The sanitized debug build reads the 5 GiB file in about two minutes
    // on a slow host, the usual limit; the limit is there to end a hang.
    run.time_limit_seconds = 400;
#endif
    return RunTool(SRCSEARCH_BINARY, run);
  }

  // The cell's link of `shown`, a path relative to the working directory.
  std::string Link(const std::string &shown) const {
    return "<a href='" + FileUrl(root() + "/" + shown) + "'>" +
           HtmlEscape(shown) + "</a>";
  }

  // The detail row of line `number` of `shown`.
  std::string Row(const std::string &shown, int64_t number,
                  const std::string &line) const {
    return "<tr><td>" + Link(shown) + "</td><td>" + std::to_string(number) +
           "</td><td>" + HtmlEscape(line) + "</td></tr>\n";
  }

  // The summary row of `shown` with one count.
  std::string Summary(const std::string &shown, int64_t count) const {
    return "<tr><th>" + Link(shown) + "</th><td>" + std::to_string(count) +
           "</td></tr>\n";
  }

  // Whether the run's memory can be judged: a sanitizer or a memory
  // checker around the tool has a large share of its own.
  static bool MemoryIsTheTools() {
#ifdef SRCSEARCH_TEST_SANITIZED
    return false;
#else
    return getenv("SRCSEARCH_WRAPPER") == nullptr;
#endif
  }

 private:
};

// The lowest descriptor a child started from here finds free: descriptors
// 0 to 2 are its own, and it inherits every other open one that is not
// closed on exec (a test runner may pass some down).
int LowestFreeInChild() {
  for (int fd = 3;; ++fd) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags == -1 || (flags & FD_CLOEXEC) != 0) {
      return fd;
    }
  }
}

// A sparse file of 5 GiB: a matching first line, 5 GiB of NUL bytes (each
// ends an empty line) and a matching last line, beside a small file. Both
// lines are on the page with their numbers past 2^32, and memory stays
// bounded: the file is never held whole in memory.
TEST_F(SizeFault, SparseFileOfFiveGigabytes) {
  if (getenv("SRCSEARCH_WRAPPER") != nullptr) {
    GTEST_SKIP() << "5 GiB under a memory checker takes too long";
  }
  constexpr int64_t kSize = int64_t{5} << 30;
  const std::string first = "kmalloc first";
  const std::string last = "last kmalloc";
  WriteFile("config.txt", "Search roots: src\n");
  WriteFile("src/small.c", "int x = kmalloc(1);\n");
  const std::string big = Path("src/big.c");
  FILE *file = fopen(big.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_GE(fputs((first + "\n").c_str(), file), 0);
  const int64_t last_at = kSize - static_cast<int64_t>(last.size() + 1);
  ASSERT_EQ(fseeko(file, static_cast<off_t>(last_at), SEEK_SET), 0);
  ASSERT_GE(fputs((last + "\n").c_str(), file), 0);
  ASSERT_EQ(fclose(file), 0);
  // Line 1, then one empty line per NUL byte, then the last line.
  const int64_t nul_bytes = last_at - static_cast<int64_t>(first.size() + 1);
  const int64_t last_number = 1 + nul_bytes + 1;

  ToolResult run = Run({"kmalloc"});
  remove(big.c_str());
  ExpectEnded(run);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  const std::string page = ReadFileBytes(Path("out.html"));
  struct Expected {
    const char *what;
    std::string text;
  };
  const Expected expected[] = {
      {"summary of big.c", Summary("src/big.c", 2)},
      {"summary of small.c", Summary("src/small.c", 1)},
      {"first line", Row("src/big.c", 1, first)},
      {"last line", Row("src/big.c", last_number, last)},
      {"small file", Row("src/small.c", 1, "int x = kmalloc(1);")},
  };
  for (const Expected &e : expected) {
    SCOPED_TRACE(e.what);
    EXPECT_NE(page.find(e.text), std::string::npos) << e.text;
  }
  if (MemoryIsTheTools()) {
    EXPECT_LT(run.max_rss_kb, kMemoryLimitKb);
  }
}

// A .c file that a writer keeps appending to, as fast as it can, while the
// tool runs, as a log named x.c would be: the tool reads it up to the
// length it had when it was opened, ends, and its memory stays bounded.
// The appended lines do not match, so the page holds the first lines only.
TEST_F(SizeFault, FileAppendedToWhileItIsRead) {
  if (getenv("SRCSEARCH_WRAPPER") != nullptr) {
    GTEST_SKIP() << "a memory checker is slower than any writer";
  }
  constexpr int64_t kStartLines = 100000;
  // The writer gives up here; a tool that chased the file would make it.
  // At the writer's two gigabytes a second, the tool has about two
  // seconds, for a run of a few tenths, even beside other tests.
  constexpr off_t kWriterLimit = off_t{4} << 30;
  const std::string line = "kmalloc(sizeof *p);";
  std::string start;
  for (int64_t i = 0; i < kStartLines; ++i) {
    start += line + "\n";
  }
  WriteFile("config.txt", "Search roots: src\n");
  WriteFile("src/log.c", start);
  const std::string log = Path("src/log.c");

  std::atomic<bool> stop{false};
  std::atomic<off_t> written{static_cast<off_t>(start.size())};
  std::thread writer([&] {
    FILE *out = fopen(log.c_str(), "ab");
    if (out == nullptr) {
      return;
    }
    std::string chunk;
    while (chunk.size() < (1u << 20)) {
      chunk += "log line 0123456789\n";
    }
    while (!stop.load() && written.load() < kWriterLimit) {
      if (fwrite(chunk.data(), 1, chunk.size(), out) != chunk.size()) {
        break;
      }
      fflush(out);
      written += static_cast<off_t>(chunk.size());
    }
    fclose(out);
  });
  ToolResult run = Run({"kmalloc"});
  stop = true;
  writer.join();
  remove(log.c_str());

  ExpectEnded(run);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "Scanning src\nsrc/log.c\n");
  const std::string page = ReadFileBytes(Path("out.html"));
  EXPECT_NE(page.find(Summary("src/log.c", kStartLines)), std::string::npos);
  EXPECT_NE(page.find(Row("src/log.c", kStartLines, line)), std::string::npos);
  // A sanitized tool may start so slowly that the writer reaches its limit
  // before the file is opened; the plain one opens it at once.
  if (MemoryIsTheTools()) {
    EXPECT_LT(written.load(), kWriterLimit) << "the tool chased the writer";
    EXPECT_LT(run.max_rss_kb, kMemoryLimitKb);
  }
}

// A tree in which every line matches: 160 files of 1.7 MB, far more rows
// than the spools hold in memory and more than each file may hold while it
// waits to be written out. Peak memory stays within the bound, with the
// descriptors the system gives and with only 20, and the page is the same.
TEST_F(SizeFault, EveryLineMatchingStaysWithinTheMemoryBound) {
  if (getenv("SRCSEARCH_WRAPPER") != nullptr) {
    GTEST_SKIP() << "hundreds of megabytes of rows under a memory checker";
  }
  WriteFile("config.txt", "Search roots: dense\n");
  std::string content;
  const std::string tail(1000, 'x');
  for (int line = 0; content.size() < 1700 * 1000; ++line) {
    content += "match " + std::to_string(line) + " " + tail + "\n";
  }
  constexpr int kFiles = 160;
  for (int i = 0; i < kFiles; ++i) {
    WriteFile("dense/f" + std::to_string(i) + ".c", content);
  }
  content.clear();
  content.shrink_to_fit();
  ToolResult normal = Run({"match"});
  ExpectEnded(normal);
  EXPECT_EQ(normal.status, 0);
  EXPECT_EQ(normal.err, "");
  // The first page waits under another name: held in the test's memory,
  // it would count in the peak of the next child before that child runs
  // the tool.
  ASSERT_EQ(rename(Path("out.html").c_str(), Path("first.html").c_str()), 0);

  ToolResult limited = Run({"match"}, 20);
  ExpectEnded(limited);
  EXPECT_EQ(limited.status, 0);
  EXPECT_EQ(limited.err, "");
  const std::string page = ReadFileBytes(Path("first.html"));
  EXPECT_GT(page.size(), size_t{kFiles} * 1700 * 1000);
  EXPECT_TRUE(ReadFileBytes(Path("out.html")) == page)
      << "the page differs under a limit of 20 open files";
  if (MemoryIsTheTools()) {
    EXPECT_LT(normal.max_rss_kb, kMemoryLimitKb);
    EXPECT_LT(limited.max_rss_kb, kMemoryLimitKb);
  }
}

// The same tree in the sections style, with files of lines of 100 KB as
// well, which come in pieces: every match is marked, and peak memory stays
// within the bound.
TEST_F(SizeFault, SectionsPageStaysWithinTheMemoryBound) {
  if (getenv("SRCSEARCH_WRAPPER") != nullptr) {
    GTEST_SKIP() << "hundreds of megabytes of rows under a memory checker";
  }
  WriteFile("config.txt", "Search roots: dense\nPage style: sections\n");
  std::string content;
  const std::string tail(1000, 'x');
  for (int line = 0; content.size() < 1700 * 1000; ++line) {
    content += "match " + std::to_string(line) + " " + tail + "\n";
  }
  constexpr int kFiles = 160;
  for (int i = 0; i < kFiles; ++i) {
    WriteFile("dense/f" + std::to_string(i) + ".c", content);
  }
  const std::string wide = "match" + std::string(100000, 'y') + "match";
  std::string long_lines;
  for (int line = 0; line < 20; ++line) {
    long_lines += wide + "\n";
  }
  for (int i = 0; i < 10; ++i) {
    WriteFile("dense/long/l" + std::to_string(i) + ".c", long_lines);
  }
  content.clear();
  content.shrink_to_fit();
  ToolResult run = Run({"match"});
  ExpectEnded(run);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  const std::string page = ReadFileBytes(Path("out.html"));
  EXPECT_GT(page.size(), size_t{kFiles} * 1700 * 1000);
  const std::string marked_wide =
      "<b>match</b>" + std::string(100000, 'y') + "<b>match</b>\n";
  EXPECT_NE(page.find("\n<b>match</b> 7 " + tail + "\n"), std::string::npos);
  EXPECT_NE(page.find("<pre>\n" + marked_wide + marked_wide),
            std::string::npos);
  if (MemoryIsTheTools()) {
    EXPECT_LT(run.max_rss_kb, kMemoryLimitKb);
  }
}

// With one file descriptor left, the walk lists the root and holds that
// one while it hands the files on, so a file opened meanwhile cannot be;
// one opened after, when the reader's own descriptors give way to it, can.
// Which of the two each file meets depends on the threads, but none is
// left out in silence: each is either searched or named on standard error,
// and the exit status says whether input is missing.
TEST_F(SizeFault, FilesThatCannotBeOpenedForWantOfDescriptors) {
#ifdef SRCSEARCH_TEST_SANITIZED
  GTEST_SKIP() << "the sanitizer's runtime needs descriptors of its own";
#endif
  if (getenv("SRCSEARCH_WRAPPER") != nullptr) {
    GTEST_SKIP() << "a memory checker cannot start with one descriptor";
  }
  WriteFile("config.txt", "Search roots: src\n");
  const std::vector<std::string> names = {"src/a.c", "src/b.c", "src/c.c"};
  for (const std::string &name : names) {
    WriteFile(name, "foo\n");
  }
  ToolResult run = Run({"foo"}, LowestFreeInChild() + 1);
  ExpectEnded(run);
  EXPECT_EQ(run.out.rfind("Scanning src\n", 0), 0u);
  const std::string page = ReadFileBytes(Path("out.html"));
  std::string left_out;
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    const std::string message =
        "srcsearch: cannot search " + name + ": Too many open files\n";
    const bool named = run.err.find(message) != std::string::npos;
    const bool searched =
        run.out.find("\n" + name + "\n") != std::string::npos &&
        page.find(Summary(name, 1)) != std::string::npos &&
        page.find(Row(name, 1, "foo")) != std::string::npos;
    EXPECT_NE(named, searched);
    if (named) {
      left_out += message;
    }
  }
  EXPECT_EQ(run.err.size(), left_out.size()) << run.err;
  EXPECT_EQ(run.status, left_out.empty() ? 0 : 2);
  EXPECT_EQ(page.rfind(kPageHead + PageHeader({"foo"}), 0), 0u);
  const std::string tail = kPageTail;
  ASSERT_GE(page.size(), tail.size());
  EXPECT_EQ(page.substr(page.size() - tail.size()), tail);
}

}  // namespace
