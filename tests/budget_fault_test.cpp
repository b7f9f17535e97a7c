// SPDX-License-Identifier: MIT
// Fault tests of the whole tool on its memory bound where the tree, not a
// file, is large: 600,000 empty files with paths of 90 bytes, 6,000
// files at the bottom of a chain of directories whose paths are about
// 15 KB long (past the system's path limit), and a dense tree whose every
// line matches, on the sections page. Each runs the built srcsearch with
// the descriptors the system gives and again with only 20, and checks that
// both end with status 0, keep their peak memory within 64 MB, print every
// file once on the console in list order and write the whole page, the
// same bytes both times.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tests/page_model.h"
#include "tests/run_tool.h"
#include "tests/test_util.h"

namespace {

// The peak memory the tool may use, whatever the tree.
constexpr long kMemoryLimitKb = 64 * 1024;
// A limit on open files far below the system's: the readers and the walk
// must share it, with no more memory for it.
constexpr int kFewOpenFiles = 20;
// The flat tree: directories of files, each path kFlatPathBytes long,
// enough that a tool which keeps every path until the end passes the
// bound on any number of processors: with paths of 70 bytes, such a tool
// on two processors (two readers, so less memory for their blocks) stayed
// within it.
constexpr int kFlatDirs = 600;
constexpr int kFlatFilesPerDir = 1000;
constexpr size_t kFlatPathBytes = 90;
// Threads that make and remove the flat tree. Its directories are
// independent, and one thread alone spends most of the test's time in the
// file system's calls.
constexpr int kTreeThreads = 4;
// The deep tree: a chain of directories of long names, holding files at
// its bottom only, whose paths are then about 15 KB long.
constexpr int kDeepLevels = 60;
constexpr size_t kDeepNameBytes = 250;
constexpr int kDeepFiles = 6000;
// A word that no generated file holds.
constexpr char kAbsentWord[] = "nowhere_to_be_found";

// `kb` in megabytes with one decimal, for the failure messages.
std::string Megabytes(long kb) {
  char text[32];
  snprintf(text, sizeof text, "%.1f MB", static_cast<double>(kb) / 1024.0);
  return text;
}

// Whether a run's peak memory is the tool's own: a sanitizer or a memory
// checker around the tool adds a large share of its own.
bool MemoryCanBeJudged() {
#ifdef SRCSEARCH_TEST_SANITIZED
  return false;
#else
  return getenv("SRCSEARCH_WRAPPER") == nullptr;
#endif
}

// The name of the `index`th file of a generated directory.
std::string FileName(int index) {
  char name[32];
  snprintf(name, sizeof name, "f%04d.c", index);
  return name;
}

// The name of the `index`th directory of the flat tree, padded so that
// the paths of its files ("flat/NAME/f0000.c") are kFlatPathBytes long.
std::string FlatDirName(int index) {
  char name[16];
  snprintf(name, sizeof name, "d%03d", index);
  const size_t around = strlen("flat/") + 1 + FileName(0).size();
  return name + std::string(kFlatPathBytes - around - strlen(name), 'p');
}

// The name of every directory of the deep chain.
std::string DeepDirName() {
  return std::string(kDeepNameBytes, 'n');
}

// Makes the files FileName(0) to FileName(count - 1), empty unless
// `bytes` is given, in the open directory `dir`: opened relative to it, so
// that neither the length of its path nor a shell costs anything per
// file. Returns false when one cannot be made.
bool MakeFiles(int dir, int count, const std::string &bytes = "") {
  for (int i = 0; i < count; ++i) {
    const int file = openat(dir, FileName(i).c_str(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0) {
      return false;
    }
    const bool written =
        bytes.empty() || write(file, bytes.data(), bytes.size()) ==
                             static_cast<ssize_t>(bytes.size());
    if (close(file) != 0 || !written) {
      return false;
    }
  }
  return true;
}

// Makes the directory `name` in the open directory `dir` and returns a
// descriptor of it, or -1.
int MakeDirAt(int dir, const std::string &name) {
  if (mkdirat(dir, name.c_str(), 0755) != 0) {
    return -1;
  }
  return openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Makes `dirs` directories FlatDirName(0) on in the open directory `top`,
// each holding `files` empty files, on kTreeThreads threads. Returns 0, or
// the errno value of the first step that failed.
int MakeFlatTree(int top, int dirs, int files) {
  std::atomic<int> next{0};
  std::atomic<int> failure{0};
  auto make = [&] {
    for (int d; failure.load() == 0 && (d = next++) < dirs;) {
      const int dir = MakeDirAt(top, FlatDirName(d));
      if (dir < 0 || !MakeFiles(dir, files)) {
        int expected = 0;
        failure.compare_exchange_strong(expected, errno != 0 ? errno : EIO);
      }
      if (dir >= 0) {
        close(dir);
      }
    }
  };
  std::vector<std::thread> crew;
  for (int i = 0; i < kTreeThreads; ++i) {
    crew.emplace_back(make);
  }
  for (std::thread &thread : crew) {
    thread.join();
  }
  return failure.load();
}

// The names of the entries of the open directory `dir` but "." and "..".
std::vector<std::string> EntryNames(int dir) {
  std::vector<std::string> names;
  const int listed = dup(dir);
  DIR *listing = listed >= 0 ? fdopendir(listed) : nullptr;
  if (listing == nullptr) {
    if (listed >= 0) {
      close(listed);
    }
    return names;
  }
  while (const dirent *entry = readdir(listing)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
      names.push_back(entry->d_name);
    }
  }
  closedir(listing);
  return names;
}

// Removes everything below the open directory `dir` with calls relative
// to it, so that a tree of any depth goes, and quickly.
void RemoveBelow(int dir) {
  const int listed = dup(dir);
  DIR *listing = listed >= 0 ? fdopendir(listed) : nullptr;
  if (listing == nullptr) {
    if (listed >= 0) {
      close(listed);
    }
    return;
  }
  while (const dirent *entry = readdir(listing)) {
    const char *name = entry->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
      continue;
    }
    if (unlinkat(dir, name, 0) == 0 || (errno != EISDIR && errno != EPERM)) {
      continue;
    }
    const int child = openat(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (child >= 0) {
      RemoveBelow(child);
      close(child);
    }
    unlinkat(dir, name, AT_REMOVEDIR);
  }
  closedir(listing);
}

// RemoveBelow() that gives the directories in `dir` out to kTreeThreads
// threads.
void RemoveBelowInParallel(int dir) {
  const std::vector<std::string> names = EntryNames(dir);
  std::atomic<size_t> next{0};
  auto remove = [&] {
    for (size_t i; (i = next++) < names.size();) {
      const char *name = names[i].c_str();
      const int child = openat(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (child >= 0) {
        RemoveBelow(child);
        close(child);
        unlinkat(dir, name, AT_REMOVEDIR);
      }
    }
  };
  std::vector<std::thread> crew;
  for (int i = 0; i < kTreeThreads; ++i) {
    crew.emplace_back(remove);
  }
  for (std::thread &thread : crew) {
    thread.join();
  }
  RemoveBelow(dir);
}

// Whether the files at `a` and `b` hold the same bytes, read a block at a
// time: a console or a page of hundreds of megabytes is never held whole.
bool SameFileBytes(const std::string &a, const std::string &b) {
  FILE *first = fopen(a.c_str(), "rb");
  FILE *second = fopen(b.c_str(), "rb");
  bool same = first != nullptr && second != nullptr;
  static char block_a[1 << 16];
  static char block_b[1 << 16];
  while (same) {
    const size_t got_a = fread(block_a, 1, sizeof block_a, first);
    const size_t got_b = fread(block_b, 1, sizeof block_b, second);
    same = got_a == got_b && memcmp(block_a, block_b, got_a) == 0;
    if (got_a == 0) {
      break;
    }
  }
  if (first != nullptr) {
    fclose(first);
  }
  if (second != nullptr) {
    fclose(second);
  }
  return same;
}

// The `size` bytes of the file at `path` from `offset` on (fewer at its
// end), or "<missing>" when it cannot be read.
std::string FileRange(const std::string &path, off_t offset, size_t size) {
  FILE *file = fopen(path.c_str(), "rb");
  if (file == nullptr || fseeko(file, offset, SEEK_SET) != 0) {
    if (file != nullptr) {
      fclose(file);
    }
    return "<missing>";
  }
  std::string bytes(size, '\0');
  bytes.resize(fread(&bytes[0], 1, size, file));
  fclose(file);
  return bytes;
}

// The size of the file at `path`, or -1.
off_t FileSize(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

// A generated tree as its console must show it.
struct TreeLayout {
  std::vector<std::string> dirs;  // every directory, as the console shows it
  std::vector<int> files;         // how many files each holds, named
                                  // FileName(0) on
};

// Returns "" when the console at `path` reads as a run over `tree` must:
// a "Scanning" line for every directory, each once and in any order, then
// a line for every file, each once, the files of one directory together
// and the directories in the order of their "Scanning" lines (the walk's
// list order). Otherwise names the first line out of place. Reads a line
// at a time, however long the console.
std::string ConsoleFault(const std::string &path, const TreeLayout &tree) {
  FILE *file = fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return "no console";
  }
  std::unordered_map<std::string, int> dir_index;
  size_t file_count = 0;
  for (size_t i = 0; i < tree.dirs.size(); ++i) {
    dir_index[tree.dirs[i]] = static_cast<int>(i);
    file_count += static_cast<size_t>(tree.files[i]);
  }
  std::vector<int> scan_order;  // the directories as they were scanned
  std::vector<bool> dir_scanned(tree.dirs.size());
  std::vector<bool> file_seen(file_count);
  std::vector<size_t> first_file;  // each directory's first bit above
  size_t files_before = 0;
  for (int count : tree.files) {
    first_file.push_back(files_before);
    files_before += static_cast<size_t>(count);
  }
  size_t group = 0;  // the place in `scan_order` of the last file's directory
  size_t files_shown = 0;
  std::string fault;
  char *line = nullptr;
  size_t room = 0;
  ssize_t got;
  for (long number = 1;
       fault.empty() && (got = getline(&line, &room, file)) > 0; ++number) {
    std::string text(line, static_cast<size_t>(got));
    const bool ended = text.back() == '\n';
    if (ended) {
      text.pop_back();
    }
    const std::string where =
        "line " + std::to_string(number) + " (" + text.substr(0, 120) + "): ";
    if (!ended) {
      fault = where + "no line end";
      break;
    }
    static const std::string kScanning = "Scanning ";
    if (text.compare(0, kScanning.size(), kScanning) == 0) {
      const auto dir = dir_index.find(text.substr(kScanning.size()));
      if (files_shown > 0) {
        fault = where + "a directory after the files";
      } else if (dir == dir_index.end() || dir_scanned[dir->second]) {
        fault = where + "not a directory of the tree, or twice";
      } else {
        dir_scanned[dir->second] = true;
        scan_order.push_back(dir->second);
      }
      continue;
    }
    const size_t slash = text.rfind('/');
    const auto dir = slash == std::string::npos
                         ? dir_index.end()
                         : dir_index.find(text.substr(0, slash));
    const int index = dir == dir_index.end()
                          ? -1
                          : atoi(text.c_str() + slash + 2);  // after "/f"
    if (dir == dir_index.end() || index < 0 ||
        index >= tree.files[dir->second] ||
        text.compare(slash + 1, std::string::npos, FileName(index)) != 0) {
      fault = where + "not a file of the tree";
      break;
    }
    if (scan_order.size() < tree.dirs.size()) {
      fault = where + "a file before every directory was scanned";
      break;
    }
    while (group < scan_order.size() && scan_order[group] != dir->second) {
      ++group;  // the previous directory's files are over
    }
    const size_t bit = first_file[dir->second] + static_cast<size_t>(index);
    if (group == scan_order.size()) {
      fault = where + "out of list order";
    } else if (file_seen[bit]) {
      fault = where + "twice";
    } else {
      file_seen[bit] = true;
      ++files_shown;
    }
  }
  free(line);
  fclose(file);
  if (fault.empty() && files_shown != file_count) {
    fault = std::to_string(files_shown) + " files shown of " +
            std::to_string(file_count);
  }
  return fault;
}

// The page of a run of the table style in which no file matches `word`.
std::string EmptyTablePage(const std::string &word) {
  return kPageHead + PageHeader({word}) + "</table>\n\n<table>" + kPageTail;
}

class BudgetFault : public ToolDirTest {
 protected:
  // Removes the generated trees with relative calls: the deep one is past
  // the path limit, and the flat one would cost the fixture a call per
  // file on top of its removal. The directories of each tree go on
  // several threads.
  void TearDown() override {
    const int top = open(root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top >= 0) {
      for (const std::string &name : EntryNames(top)) {
        const int tree =
            openat(top, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (tree >= 0) {
          RemoveBelowInParallel(tree);
          close(tree);
        }
      }
      RemoveBelow(top);
      close(top);
    }
    for (const char *name : {"console-1", "console-2"}) {
      unlink((io_ + "/" + name).c_str());
    }
    ToolDirTest::TearDown();
  }

  // Runs the tool on `word` with standard output into the io directory's
  // file `console`, with `open_file_limit` descriptors unless 0.
  ToolResult Run(const std::string &word, int open_file_limit,
                 const std::string &console) {
    ToolRun run;
    run.dir = root();
    run.io_dir = io_;
    run.args = {word};
    run.open_file_limit = open_file_limit;
    run.out_file = io_ + "/" + console;
    return RunTool(SRCSEARCH_BINARY, run);
  }

  // Checks one run: it ended by itself with status 0, said nothing on
  // standard error, and kept its peak memory within the bound.
  void ExpectWithinBudget(const ToolResult &run, const char *what) {
    SCOPED_TRACE(what);
    EXPECT_TRUE(run.ended) << "still running at the time limit";
    EXPECT_EQ(run.signal, 0) << "ended by a signal";
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err.substr(0, 2000), "");
    if (MemoryCanBeJudged()) {
      EXPECT_LE(run.max_rss_kb, kMemoryLimitKb)
          << "peak memory " << Megabytes(run.max_rss_kb) << ", the bound "
          << Megabytes(kMemoryLimitKb);
    }
  }

  // Runs the tool on `word` twice, with the system's descriptors and with
  // kFewOpenFiles: each run is within the budget and its console reads as
  // one over `tree` must, and the second run's console and page are the
  // first's, byte for byte. Leaves the first page at first.html. Neither
  // console nor page is held in memory while a run starts, where it would
  // count in the child's peak.
  void RunTwiceWithinBudget(const std::string &word, const TreeLayout &tree) {
    const ToolResult normal = Run(word, 0, "console-1");
    ExpectWithinBudget(normal, "with the system's descriptors");
    EXPECT_EQ(ConsoleFault(io_ + "/console-1", tree), "");
    ASSERT_EQ(rename(Path("out.html").c_str(), Path("first.html").c_str()), 0);

    const ToolResult limited = Run(word, kFewOpenFiles, "console-2");
    ExpectWithinBudget(limited, "with 20 descriptors");
    EXPECT_TRUE(SameFileBytes(io_ + "/console-1", io_ + "/console-2"))
        << "the console differs under a limit of 20 open files";
    EXPECT_TRUE(SameFileBytes(Path("first.html"), Path("out.html")))
        << "the page differs under a limit of 20 open files";
  }
};

// 600,000 empty files in 600 directories, each path 90 bytes: the paths
// alone come to 54 MB, and with the allocator's share of each more than
// the bound, so a pipeline that keeps every path it is handed until the
// end passes it. The page is whole and has no rows.
TEST_F(BudgetFault, SixHundredThousandFilesStayWithinTheMemoryBound) {
#ifdef SRCSEARCH_TEST_SANITIZED
  GTEST_SKIP() << "the bound is the plain tool's; 600,000 files take long "
                  "under a sanitizer";
#endif
  if (getenv("SRCSEARCH_WRAPPER") != nullptr) {
    GTEST_SKIP() << "600,000 files under a memory checker take too long";
  }
  WriteFile("config.txt", "Search roots: flat\n");
  TreeLayout tree;
  tree.dirs.push_back("flat");
  tree.files.push_back(0);
  MakeDir("flat");
  const int top = open(Path("flat").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(top, 0);
  const int failure = MakeFlatTree(top, kFlatDirs, kFlatFilesPerDir);
  close(top);
  ASSERT_EQ(failure, 0) << "cannot make the tree: " << strerror(failure);
  for (int d = 0; d < kFlatDirs; ++d) {
    tree.dirs.push_back("flat/" + FlatDirName(d));
    tree.files.push_back(kFlatFilesPerDir);
  }
  ASSERT_EQ(tree.dirs[1].size() + 1 + FileName(0).size(), kFlatPathBytes);

  RunTwiceWithinBudget(kAbsentWord, tree);
  EXPECT_EQ(ReadFileBytes(Path("first.html")), EmptyTablePage(kAbsentWord));
}

// 6,000 files at the bottom of a chain of 60 directories of 250-byte
// names: each path is about 15 KB, past the system's path limit, so the
// walk opens each directory relative to its parent. The paths come to
// 90 MB, more than the bound whatever else the tool holds.
TEST_F(BudgetFault, FilesWithPathsOfFifteenKilobytesStayWithinTheBound) {
#ifdef SRCSEARCH_TEST_SANITIZED
  GTEST_SKIP() << "the bound is the plain tool's; 90 MB of paths take long "
                  "under a sanitizer";
#endif
  if (getenv("SRCSEARCH_WRAPPER") != nullptr) {
    GTEST_SKIP() << "90 MB of paths under a memory checker take too long";
  }
  WriteFile("config.txt", "Search roots: deep\n");
  MakeDir("deep");
  TreeLayout tree;
  tree.dirs.push_back("deep");
  tree.files.push_back(0);
  int dir = open(Path("deep").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 1; dir >= 0 && level <= kDeepLevels; ++level) {
    const int next = MakeDirAt(dir, DeepDirName());
    close(dir);
    dir = next;
    tree.dirs.push_back(tree.dirs.back() + "/" + DeepDirName());
    tree.files.push_back(level == kDeepLevels ? kDeepFiles : 0);
  }
  ASSERT_GE(dir, 0) << "cannot make the chain: " << strerror(errno);
  const bool made = MakeFiles(dir, kDeepFiles);
  close(dir);
  ASSERT_TRUE(made) << "cannot make the files: " << strerror(errno);
  ASSERT_GT(tree.dirs.back().size(), 15000u);
  ASSERT_GT(tree.dirs.back().size(), size_t{PATH_MAX});

  RunTwiceWithinBudget(kAbsentWord, tree);
  EXPECT_EQ(ReadFileBytes(Path("first.html")), EmptyTablePage(kAbsentWord));
}

// Every line of 160 files of 1.7 MB matches, beside files of lines of
// 100 KB that come in pieces, on the sections page: far more rows than the
// spools hold in memory. With 20 descriptors the readers are fewer, never
// the memory more, and the page is the same.
TEST_F(BudgetFault, DenseSectionsPageStaysWithinTheBoundWithFewDescriptors) {
#ifdef SRCSEARCH_TEST_SANITIZED
  GTEST_SKIP() << "the bound is the plain tool's; SizeFault runs this tree "
                  "under the sanitizer once";
#endif
  if (getenv("SRCSEARCH_WRAPPER") != nullptr) {
    GTEST_SKIP() << "hundreds of megabytes of rows under a memory checker";
  }
  constexpr int kDenseFiles = 160;
  constexpr int kLongFiles = 10;
  constexpr int kLongLines = 20;
  WriteFile("config.txt", "Search roots: dense\nPage style: sections\n");
  int64_t matching = 0;
  std::string content;
  const std::string tail(1000, 'x');
  for (int line = 0; content.size() < 1700 * 1000; ++line, ++matching) {
    content += "match " + std::to_string(line) + " " + tail + "\n";
  }
  matching *= kDenseFiles;
  std::string long_lines;
  for (int line = 0; line < kLongLines; ++line, matching += kLongFiles) {
    long_lines += "match" + std::string(100000, 'y') + "match\n";
  }
  MakeDir("dense/long");
  const int dense = open(Path("dense").c_str(), O_RDONLY | O_DIRECTORY);
  const int wide = open(Path("dense/long").c_str(), O_RDONLY | O_DIRECTORY);
  const bool made = dense >= 0 && wide >= 0 &&
                    MakeFiles(dense, kDenseFiles, content) &&
                    MakeFiles(wide, kLongFiles, long_lines);
  close(dense);
  close(wide);
  ASSERT_TRUE(made) << "cannot make the tree: " << strerror(errno);
  content.clear();
  content.shrink_to_fit();
  long_lines.clear();
  long_lines.shrink_to_fit();
  const TreeLayout tree = {{"dense", "dense/long"}, {kDenseFiles, kLongFiles}};

  RunTwiceWithinBudget("match", tree);
  // The page is whole: its totals, which the head holds and which are
  // known only once every file is read, and its end.
  const std::string page = Path("first.html");
  const std::string head = FileRange(page, 0, 1 << 16);
  const std::string files = std::to_string(kDenseFiles + kLongFiles);
  const std::string lines = std::to_string(matching);
  EXPECT_NE(head.find("<tr><th>Files searched</th><td>" + files),
            std::string::npos);
  EXPECT_NE(head.find("<tr><th>Matching lines</th><td>" + lines +
                      " (<code>match</code> " + lines + ")</td></tr>\n"),
            std::string::npos);
  const off_t size = FileSize(page);
  EXPECT_GT(size, off_t{kDenseFiles} * 1700 * 1000);
  const std::string end = "</div>\n</body></html>\n";
  EXPECT_EQ(FileRange(page, size - static_cast<off_t>(end.size()), 64), end);
}

}  // namespace
