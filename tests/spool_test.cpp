// SPDX-License-Identifier: MIT
#include "app/page/spool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include "app/pipeline.h"
#include "tests/test_util.h"

namespace {

// The two ways of writing a spool into the page: at once, by the thread
// that reads it, and by a second thread that writes behind the reads.
struct NamedWriter {
  const char *name;
  const StreamWriter *writer;
};
const NamedWriter kWriters[] = {
    {"at once", &kWriteAtOnce},
    {"behind", &kWriteBehind},
};

class SpoolDrain : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    report_ = Path("out.html");
  }

  // A spool that holds `bytes`, written `piece` bytes at a time (all at
  // once for 0), with a scratch file beside the report: the oldest bytes
  // in the file, the newest (kScratchBlock at most) in memory.
  Spool SpooledToFile(const std::string &bytes, size_t piece = 0,
                      size_t limit = 0) {
    Spool spool = spool_init(report_.c_str(), limit, 1);
    piece = piece == 0 ? bytes.size() : piece;
    for (size_t at = 0; at < bytes.size(); at += piece) {
      spool_write(&spool, bytes.data() + at,
                  std::min(piece, bytes.size() - at));
    }
    EXPECT_NE(spool.file, nullptr);
    return spool;
  }

 private:
  std::string report_;  // the spool borrows its name
};

// Every byte of the scratch file and of memory reaches the page in order,
// between what was written before and after, across block boundaries and
// wherever memory's ring wraps; only bytes beyond memory's room go to the
// file, and the file is given back as it is copied, where the file system
// can.
TEST_F(SpoolDrain, CopiesEveryByteAndGivesTheScratchFileBack) {
#ifdef __linux__
  const bool holes = CanPunchHoles(Path("probe.txt"));
#else
  const bool holes = false;
#endif
  for (const NamedWriter &copy : kWriters) {
    for (size_t size :
         {size_t{1}, size_t{5000}, size_t{1} << 20, (size_t{3} << 20) + 7}) {
      for (size_t piece : {size_t{0}, size_t{7777}}) {
        SCOPED_TRACE(std::to_string(size) + " bytes in pieces of " +
                     std::to_string(piece) + ", " + copy.name);
        const std::string bytes = AlphabetBytes(size);
        Spool spool = SpooledToFile(bytes, piece);
        // Memory holds at most a block: the rest is in the file.
        fflush(spool.file);
        const long in_file = ftell(spool.file);
        EXPECT_EQ(static_cast<size_t>(in_file),
                  size > kScratchBlock ? size - spool.memory.length : 0);
        EXPECT_LE(spool.memory.length, kScratchBlock);
        FILE *to = fopen(Path("to.txt").c_str(), "wb");
        ASSERT_NE(to, nullptr);
        fputs("head:", to);
        const int drained = spool_drain_out(&spool, to, *copy.writer, nullptr);
        fputs(":tail", to);
        fclose(to);
        EXPECT_EQ(std::make_pair(drained, spool.error), std::make_pair(1, 0));
        EXPECT_TRUE(ReadFileBytes(Path("to.txt")) == "head:" + bytes + ":tail");
        if (holes && in_file > 0) {
          std::string left(static_cast<size_t>(in_file), 'x');
          rewind(spool.file);
          EXPECT_EQ(fread(&left[0], 1, left.size(), spool.file), left.size());
          EXPECT_TRUE(left == std::string(left.size(), '\0'));
        }
        spool_free(&spool);
      }
    }
  }
}

// With a limit of more than a block that is no multiple of it, memory keeps
// the newest bytes up to the limit, its ring wrapping at every place, the
// file takes the older ones a block at a time, and the page gets them all
// in order.
TEST_F(SpoolDrain, KeepsTheNewestBytesUpToItsLimitInMemory) {
  const size_t limit = (size_t{5} << 19) + 3;  // 2.5 MB and 3 bytes
  for (const NamedWriter &copy : kWriters) {
    for (size_t size : {limit + 1, (size_t{7} << 20) + 13}) {
      for (size_t piece : {size_t{1} << 20, size_t{7777}}) {
        SCOPED_TRACE(std::to_string(size) + " bytes in pieces of " +
                     std::to_string(piece) + ", " + copy.name);
        const std::string bytes = AlphabetBytes(size);
        Spool spool = SpooledToFile(bytes, piece, limit);
        fflush(spool.file);
        const long in_file = ftell(spool.file);
        EXPECT_LE(spool.memory.length, limit);
        EXPECT_GT(spool.memory.length, limit - kScratchBlock);
        EXPECT_EQ(static_cast<size_t>(in_file) + spool.memory.length, size);
        FILE *to = fopen(Path("to.txt").c_str(), "wb");
        ASSERT_NE(to, nullptr);
        const int drained = spool_drain_out(&spool, to, *copy.writer, nullptr);
        fclose(to);
        EXPECT_EQ(std::make_pair(drained, spool.error), std::make_pair(1, 0));
        EXPECT_TRUE(ReadFileBytes(Path("to.txt")) == bytes);
        spool_free(&spool);
      }
    }
  }
}

#ifndef _WIN32
// A scratch file that cannot be read back fails the drain with the read's
// reason, and nothing past the failure reaches the page.
TEST_F(SpoolDrain, AFailedReadGivesItsOwnReason) {
  for (const NamedWriter &copy : kWriters) {
    SCOPED_TRACE(copy.name);
    Spool spool = SpooledToFile(AlphabetBytes(5000));
    ASSERT_NE(spool.file, nullptr);
    fclose(spool.file);
    spool.file = fopen(Path("write-only.txt").c_str(), "wb");
    ASSERT_NE(spool.file, nullptr);
    FILE *to = fopen(Path("to.txt").c_str(), "wb");
    ASSERT_NE(to, nullptr);
    fputs("head:", to);
    errno = ENOSPC;
    const int drained = spool_drain_out(&spool, to, *copy.writer, nullptr);
    fclose(to);
    EXPECT_EQ(std::make_pair(drained, spool.error), std::make_pair(0, EBADF));
    EXPECT_EQ(ReadFileBytes(Path("to.txt")), "head:");
    spool_free(&spool);
  }
}
#endif

#ifdef __linux__
// A page that cannot be written fails the drain with the reason of the
// write that failed, whatever errno held before. An unbuffered page meets
// the failure at the first block; a buffered one that holds bytes written
// before the drain sends them first, with the first block. (A few bytes
// that fit in a page's buffer fail only when it is closed.)
TEST_F(SpoolDrain, AFailedWriteGivesItsOwnReason) {
  struct Case {
    size_t size;    // bytes in the scratch file
    bool buffered;  // whether the page is buffered and holds bytes already
    int stale;      // errno before the call
  };
  const Case cases[] = {
      {1, false, 0},
      {5000, false, EACCES},
      {(3 << 20) + 7, false, EINTR},
      {(3 << 20) + 7, true, EACCES},
  };
  for (const NamedWriter &copy : kWriters) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::to_string(c.size) + (c.buffered ? " buffered " : " ") +
                   copy.name);
      Spool spool = SpooledToFile(AlphabetBytes(c.size));
      FILE *to = fopen("/dev/full", "wb");
      ASSERT_NE(to, nullptr);
      if (c.buffered) {
        fputs("head", to);
      } else {
        setvbuf(to, nullptr, _IONBF, 0);
      }
      errno = c.stale;
      const int drained = spool_drain_out(&spool, to, *copy.writer, nullptr);
      fclose(to);
      EXPECT_EQ(std::make_pair(drained, spool.error),
                std::make_pair(0, ENOSPC));
      spool_free(&spool);
    }
  }
}
#endif

}  // namespace
