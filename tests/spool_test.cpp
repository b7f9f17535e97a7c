// SPDX-License-Identifier: MIT
#include "app/output/spool.h"

#include <gtest/gtest.h>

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

  // A spool that holds `bytes` in its scratch file beside the report.
  Spool SpooledToFile(const std::string &bytes) {
    Spool spool = spool_init(report_.c_str(), 0, 1);
    spool_write(&spool, bytes.data(), bytes.size());
    EXPECT_NE(spool.file, nullptr);
    return spool;
  }

 private:
  std::string report_;  // the spool borrows its name
};

// Every byte of the scratch file reaches the page between what was written
// before and after, across block boundaries; the scratch file is given back
// as it is copied, where the file system can.
TEST_F(SpoolDrain, CopiesEveryByteAndGivesTheScratchFileBack) {
#ifdef __linux__
  const bool holes = CanPunchHoles(Path("probe.txt"));
#else
  const bool holes = false;
#endif
  for (const NamedWriter &copy : kWriters) {
    for (size_t size :
         {size_t{1}, size_t{5000}, size_t{1} << 20, (size_t{3} << 20) + 7}) {
      SCOPED_TRACE(std::to_string(size) + " bytes, " + copy.name);
      const std::string bytes = AlphabetBytes(size);
      Spool spool = SpooledToFile(bytes);
      FILE *to = fopen(Path("to.txt").c_str(), "wb");
      ASSERT_NE(to, nullptr);
      fputs("head:", to);
      const int drained = spool_drain_out(&spool, to, *copy.writer, nullptr);
      fputs(":tail", to);
      fclose(to);
      EXPECT_EQ(std::make_pair(drained, spool.error), std::make_pair(1, 0));
      EXPECT_TRUE(ReadFileBytes(Path("to.txt")) == "head:" + bytes + ":tail");
      if (holes && spool.file != nullptr) {
        std::string left(size, 'x');
        rewind(spool.file);
        EXPECT_EQ(fread(&left[0], 1, size, spool.file), size);
        EXPECT_TRUE(left == std::string(size, '\0'));
      }
      spool_free(&spool);
    }
  }
}

// Blocks handed to a writer by put and by take, many more than it holds
// at a time and of every size up to a few scratch blocks, reach the stream
// whole and in the order they were handed on.
TEST_F(SpoolDrain, AWriterKeepsTheOrderOfManyBlocks) {
  for (const NamedWriter &copy : kWriters) {
    SCOPED_TRACE(copy.name);
    FILE *to = fopen(Path("to.txt").c_str(), "wb");
    ASSERT_NE(to, nullptr);
    void *handle = nullptr;
    SpoolSink sink = copy.writer->start(to, &handle);
    std::string expected;
    ByteBuf block = bytebuf_init();
    int error = 0;
    for (size_t i = 0; i < 40 && error == 0; ++i) {
      // Sizes from a byte to three blocks and a bit, the letters moved on
      // each time so that a block out of place shows.
      const size_t size = 1 + (i * 700001) % (3 * kScratchBlock + 11);
      std::string bytes = AlphabetBytes(size + i % 26).substr(i % 26);
      expected += bytes;
      if (i % 3 != 2 || sink.take == nullptr) {
        error = sink.put(sink.target, bytes.data(), bytes.size());
      } else {
        bytebuf_append(&block, bytes.data(), bytes.size());
        error = sink.take(sink.target, &block);
        EXPECT_EQ(block.length, 0u);
      }
    }
    EXPECT_EQ(error, 0);
    EXPECT_EQ(copy.writer->finish(handle), 0);
    fclose(to);
    bytebuf_release(&block);
    EXPECT_TRUE(ReadFileBytes(Path("to.txt")) == expected);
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
