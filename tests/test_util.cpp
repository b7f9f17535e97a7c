// SPDX-License-Identifier: MIT
#include "tests/test_util.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <thread>

#include "platform/platform.h"

#ifdef _WIN32
#include <io.h>
// From here on these names stand for the C runtime's underscored ones, so the code below can use
// the POSIX spelling on both platforms.
#define dup _dup
#define dup2 _dup2
#define fileno _fileno
#define close _close
#else
#include <fcntl.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/mman.h>
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

std::string Sep() {
  return std::string(1, kPathSeparator);
}

std::string Native(std::string path) {
  for (char &c : path) {
    if (c == '/') {
      c = kPathSeparator;
    }
  }
  return path;
}

void TempDirTest::SetUp() {
  // Tells apart directories made by one process even when the clock gives two of them the same
  // stamp.
  static std::atomic<unsigned> serial{0};
  const auto stamp =
      std::chrono::steady_clock::now().time_since_epoch().count();
  const ::testing::TestInfo *info =
      ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string("srcsearch-") + info->test_suite_name() + "-" +
                     info->name() + "-" + std::to_string(stamp) + "-" +
                     std::to_string(serial++);
  // Names of parameterized tests contain '/', which would make nested directories here, and
  // TearDown() would then remove only the innermost one.
  for (char &c : name) {
    if (c == '/') {
      c = '_';
    }
  }
  fs::path dir = fs::temp_directory_path() / name;
  fs::create_directories(dir);
  root_ = dir.string();
}

void TempDirTest::TearDown() {
  // The calls below take an error code so that they report failures here instead of throwing; a
  // failed step leaves the rest of the cleanup to go on.
  std::error_code ignored;
  // Restore permissions a test may have taken away, so the tree can go.
  for (auto it = fs::recursive_directory_iterator(
           root_, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Changing permissions follows a symbolic link, so a link would alter its target, which may
    // lie outside the tree.
    if (!it->is_symlink(ignored)) {
      // This runs before the increment that descends into the entry, so a directory made
      // unreadable can be listed by then.
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add,
                      ignored);
    }
  }
  fs::remove_all(root_, ignored);
}

std::string TempDirTest::Path(const std::string &relative) const {
  if (relative.empty()) {
    return root_;
  }
  return root_ + Sep() + Native(relative);
}

void TempDirTest::WriteFile(const std::string &relative,
                            const std::string &bytes) const {
  const std::string path = Path(relative);
  fs::create_directories(fs::path(path).parent_path());
  WriteFileBytes(path, bytes);
}

void TempDirTest::MakeDir(const std::string &relative) const {
  fs::create_directories(Path(relative));
}

void WriteFileBytes(const std::string &path, const std::string &bytes) {
  FILE *file = fopen(path.c_str(), "wb");
  // A failed ASSERT returns from this helper only; the calling test goes on unless it checks for
  // the failure itself.
  ASSERT_NE(file, nullptr) << path;
  ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  // Buffered bytes may reach the disk only on closing, so a full disk can show up first here.
  ASSERT_EQ(fclose(file), 0);
}

std::string AlphabetBytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>('a' + i % 26);
  }
  return bytes;
}

bool EndsWithEmptyCrLine(const std::string &bytes) {
  // "x\r" gives false, as its CR ends the line that holds x. A NUL before the CR counts like a
  // line end, so "x\0\r" gives true.
  const size_t size = bytes.size();
  if (size == 0 || bytes[size - 1] != '\r') {
    return false;
  }
  // A CR that follows a line end, or starts the data, ends an empty line.
  return size == 1 || bytes[size - 2] == '\n' || bytes[size - 2] == '\r' ||
         bytes[size - 2] == '\0';
}

#ifdef __linux__
bool CanPunchHoles(const std::string &path) {
  WriteFileBytes(path, std::string(8192, 'p'));
  int fd = open(path.c_str(), O_RDWR);
  // Linux accepts a punched hole only together with the flag that keeps the file size. A file
  // system without support fails the call, which gives false.
  bool punched =
      fd >= 0 &&
      fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, 8192) == 0;
  if (fd >= 0) {
    close(fd);
  }
  return punched;
}

void AskToDropFromMemory(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0) << path;
  // Pages not yet written to disk cannot be dropped, so they are synced first. In the advice
  // below, length 0 means up to the end of the file.
  EXPECT_EQ(fdatasync(fd), 0);
  EXPECT_EQ(posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
  close(fd);
}

bool DropFromMemory(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0 || fsync(fd) != 0) {
    if (fd >= 0) {
      close(fd);
    }
    return false;
  }
  struct stat info;
  // An empty file cannot be mapped. It leaves the map failed, which skips the loop and returns
  // false.
  const bool sized = fstat(fd, &info) == 0 && info.st_size > 0;
  const size_t length = sized ? static_cast<size_t>(info.st_size) : 0;
  // mincore() reports on mapped addresses, hence the mapping. It is never read through, as that
  // would bring the pages back into memory.
  void *map =
      sized ? mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // One entry per page, rounded up: 4097 bytes with pages of 4096 need 2.
  std::vector<unsigned char> resident((length + page - 1) / page);
  bool dropped = false;
  // The first attempt does not wait, so 50 attempts sleep 49 times 20 ms, 980 ms in all.
  for (int attempt = 0; map != MAP_FAILED && !dropped && attempt < 50;
       ++attempt) {
    if (attempt > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    // Starts as whether the query worked; then one resident page, shown by the lowest bit of its
    // entry, is enough to make it false.
    dropped = mincore(map, length, resident.data()) == 0;
    for (unsigned char in_memory : resident) {
      dropped = dropped && (in_memory & 1) == 0;
    }
  }
  if (map != MAP_FAILED) {
    munmap(map, length);
  }
  close(fd);
  return dropped;
}
#endif

#ifndef _WIN32
int OpenDescriptors() {
  int open = 0;
  for (int fd = 0; fd < 1024; ++fd) {
    // Reading the descriptor flags changes nothing and fails for a number that is not open.
    if (fcntl(fd, F_GETFD) != -1) {
      ++open;
    }
  }
  return open;
}
#endif

std::string ReadFileBytes(const std::string &path) {
  FILE *file = fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return "<missing>";
  }
  std::string bytes;
  char block[65536];
  size_t got;
  while ((got = fread(block, 1, sizeof block, file)) > 0) {
    bytes.append(block, got);
  }
  fclose(file);
  return bytes;
}

StreamCapture::StreamCapture(FILE *stream) : stream_(stream) {
  // Text buffered before the capture must still go to the old destination.
  fflush(stream_);
  static unsigned serial = 0;
  path_ = (fs::temp_directory_path() /
           ("srcsearch-capture-" + std::to_string(serial++) + "-" +
            std::to_string(std::random_device{}())))
              .string();
  file_ = fopen(path_.c_str(), "w+b");
  if (file_ != nullptr) {
    // Keeps the old destination open under another number, since dup2() closes what the stream's
    // own number referred to.
    saved_ = dup(fileno(stream_));
    dup2(fileno(file_), fileno(stream_));
  }
}

std::string StreamCapture::Take() {
  std::string text;
  if (file_ == nullptr) {
    ADD_FAILURE() << "no temporary file for a standard stream";
    return text;
  }
  // Must come before the descriptor is put back, or text still buffered would go to the old
  // destination and be lacking in the result.
  fflush(stream_);
  dup2(saved_, fileno(stream_));
  close(saved_);
  // The stream wrote through a duplicate that shares this file's offset, which therefore stands
  // after the captured text.
  rewind(file_);
  char block[4096];
  size_t got;
  while ((got = fread(block, 1, sizeof block, file_)) > 0) {
    text.append(block, got);
  }
  fclose(file_);
  // Marks the capture as over: a second Take() adds a failure instead of using the closed
  // descriptor.
  file_ = nullptr;
  std::remove(path_.c_str());
  return text;
}

// On the spin_lock line the word first occurs inside spin_lock_irqsave and only later alone, so a
// whole-word search must go on past its first match.
const char kKernelLikeCode[] =
    "static void *kmalloc_array(size_t n, size_t size)\n"
    "{\r\n"
    "\tvoid *p = kmalloc(n * size, GFP_KERNEL);\n"
    "\tif (!p)\r"
    "\t\treturn NULL; /* KMALLOC failed */\n"
    "\tspin_lock_irqsave(&lock, flags); spin_lock(&lock);\n"
    "\treturn vmalloc(p)->next[0] @ `x` [y] {z} _a a_ ~^\n"
    "}";

namespace {

// Independent of the locale, and bytes above 127 stay as they are.
char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

bool PlainLineHolds(const char *line, const std::string &word, bool whole_words,
                    bool match_case) {
  const size_t length = strlen(line);
  // Adding on the left keeps the unsigned arithmetic from wrapping when the word is longer than
  // the line.
  for (size_t at = 0; at + word.size() <= length; ++at) {
    bool same = true;
    for (size_t i = 0; i < word.size() && same; ++i) {
      same = match_case ? line[at + i] == word[i]
                        : AsciiLower(line[at + i]) == AsciiLower(word[i]);
    }
    if (!same) {
      continue;
    }
    const size_t after = at + word.size();
    // A rejected place does not end the search: for "bar" in "foobar bar", position 3 fails
    // because of the 'o' before it, and position 7 is accepted.
    if (!whole_words || ((at == 0 || !IsWordChar(line[at - 1])) &&
                         (after == length || !IsWordChar(line[after])))) {
      return true;
    }
  }
  return false;
}

std::string FirstDifference(const std::string &got,
                            const std::string &expected) {
  if (got == expected) {
    return "";
  }
  size_t at = 0;
  // When one text is a prefix of the other, this stops at the shorter one's size.
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) {
    ++at;
  }
  // Clamped so the subtraction cannot wrap. A difference at byte 100 shows bytes 40 to 159. The
  // start never exceeds either size, which substr() requires.
  const size_t from = at > 60 ? at - 60 : 0;
  return "sizes " + std::to_string(got.size()) + " and " +
         std::to_string(expected.size()) + ", first difference at byte " +
         std::to_string(at) + ":\n  got      ..." + got.substr(from, 120) +
         "\n  expected ..." + expected.substr(from, 120);
}

std::vector<std::string> SortedLines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end;
    lines.push_back(text.substr(start, end - start));
    // Without a last '\n' this goes one past the size, which ends the loop too.
    start = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> SortedLinesWithEnds(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // One past the '\n', so the piece includes it and the next line starts right there.
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> Strings(const DynArray &list) {
  std::vector<std::string> strings;
  // With a count of 0 the pointer is never read through.
  const char *const *elements = static_cast<const char *const *>(list.data);
  for (uint32_t i = 0; i < list.count; ++i) {
    strings.push_back(elements[i]);
  }
  return strings;
}

void MakeComb(const std::string &top, int depth, int width,
              const std::string &bytes) {
  std::string dir = top;
  for (int level = 0; level < depth; ++level) {
    // The directory name stays fixed during this loop, so the branches become siblings. Depth 2
    // and width 2 give w1, w0, w0/w1 and w0/w0, each with its f.c.
    for (int branch = width - 1; branch >= 0; --branch) {
      const std::string sub = dir + "/w" + std::to_string(branch);
      fs::create_directories(sub);
      WriteFileBytes(sub + "/f.c", bytes);
    }
    dir += "/w0";
  }
}
