// SPDX-License-Identifier: MIT
#include "text/line_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/test_util.h"

namespace {

// What one call left behind: the line (or "<null>") and the stream position
// right after the call.
struct Step {
  std::string line;
  long position;
  bool operator==(const Step &other) const {
    return line == other.line && position == other.position;
  }
};

std::ostream &operator<<(std::ostream &out, const Step &step) {
  return out << "{" << ::testing::PrintToString(step.line) << " @"
             << step.position << "}";
}

constexpr const char *kNull = "<null>";

// The reader's contract told step by step, with the calls it names: measure
// the line with single-byte reads, seek back, fetch it with one block read,
// then consume the line end and report the end of the data by the stream's
// end-of-file indicator. The fast reader must agree with it on every input.
bool LiteralReadLine(FILE *file, std::string *line) {
  const long start = ftell(file);
  size_t n = 0;
  for (int c = fgetc(file); c != EOF && c != '\0' && c != '\n' && c != '\r';
       c = fgetc(file)) {
    ++n;
  }
  std::string block(n, '\0');
  fseek(file, start, SEEK_SET);
  if (n > 0) {
    EXPECT_EQ(fread(&block[0], 1, n, file), n);
  }
  const int c = fgetc(file);
  if (c == '\r') {
    const int next = fgetc(file);
    if (next != '\n' && next != EOF) {
      fseek(file, -1, SEEK_CUR);
    }
  }
  if (n == 0 && feof(file)) {
    return false;
  }
  *line = block;
  return true;
}

// Calls `reader` until it reports the end, recording every call.
template <typename Reader>
std::vector<Step> Trace(FILE *file, Reader reader) {
  std::vector<Step> steps;
  for (int guard = 0; guard < 1000; ++guard) {
    std::string line;
    const bool got = reader(file, &line);
    steps.push_back({got ? line : kNull, ftell(file)});
    if (!got) {
      break;
    }
  }
  return steps;
}

bool FastReadLine(FILE *file, std::string *line) {
  char *read = read_line(file);
  if (read == nullptr) {
    return false;
  }
  *line = read;
  free(read);
  return true;
}

std::string Escaped(const std::string &bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\0') {
      out += "\\0";
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

using Lines = std::vector<std::string>;

class ReadLineTest : public TempDirTest {
 protected:
  // Writes `bytes` to a scratch file in binary mode and opens it "rb".
  FILE *OpenWith(const std::string &bytes) {
    const std::string path = Path("lines.bin");
    WriteFileBytes(path, bytes);
    FILE *file = fopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr);
    return file;
  }

  // Returns every line read_line() gives for `bytes`, up to the first null.
  Lines ReadAll(const std::string &bytes) {
    FILE *file = OpenWith(bytes);
    Lines lines;
    if (file == nullptr) {
      return lines;
    }
    char *line;
    while (lines.size() < 1000 && (line = read_line(file)) != nullptr) {
      lines.push_back(line);
      free(line);
    }
    // Null is final: the next call gives null again.
    line = read_line(file);
    EXPECT_EQ(line, nullptr);
    free(line);
    fclose(file);
    return lines;
  }

  // Checks that both readers give the same lines and positions for `bytes`.
  void Compare(const std::string &bytes) {
    SCOPED_TRACE("bytes '" + Escaped(bytes) + "'");
    FILE *file = OpenWith(bytes);
    ASSERT_NE(file, nullptr);
    const std::vector<Step> literal = Trace(file, LiteralReadLine);
    rewind(file);
    const std::vector<Step> fast = Trace(file, FastReadLine);
    fclose(file);
    EXPECT_EQ(fast, literal);
  }
};

TEST_F(ReadLineTest, SplitsAtEveryKindOfLineEnd) {
  struct Case {
    std::string bytes;
    Lines lines;
  };
  const Case cases[] = {
      {"ab\ncd", {"ab", "cd"}},
      {"ab\r\ncd\r\n", {"ab", "cd"}},
      {"ab\rcd", {"ab", "cd"}},
      {"ab\n\ncd", {"ab", "", "cd"}},
      {"a\n\rb", {"a", "", "b"}},
      {"\n", {""}},
      {"\r\n", {""}},
      {"", {}},
      {"\r", {}},
      {"ab\r\r", {"ab"}},
      {std::string("a\0b", 3), {"a", "b"}},
      {"a\r\rb", {"a", "", "b"}},
      {std::string("a\r\0b", 4), {"a", "", "b"}},
      {"a\r\r\n", {"a", ""}},
      {"ab\n", {"ab"}},
      {"\n\n", {"", ""}},
      {"\r\r", {""}},
      {"\xc4\xe4\t x", {"\xc4\xe4\t x"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("bytes '" + Escaped(c.bytes) + "'");
    EXPECT_EQ(ReadAll(c.bytes), c.lines);
  }
}

TEST_F(ReadLineTest, ReadsLinesLongerThanAnyInternalBuffer) {
  // Lengths around the doubling steps of the scratch block.
  const size_t lengths[] = {0, 1, 255, 256, 257, 511, 512, 513, 100000};
  for (size_t length : lengths) {
    SCOPED_TRACE(length);
    std::string line;
    for (size_t i = 0; i < length; ++i) {
      line += static_cast<char>('a' + i % 26);
    }
    const Lines expected = length == 0 ? Lines{"", "x"} : Lines{line, "x"};
    EXPECT_EQ(ReadAll(line + "\r\nx"), expected);
    EXPECT_EQ(ReadAll(line + "\n" + line + "!"), (Lines{line, line + "!"}));
  }
}

TEST_F(ReadLineTest, LeavesTheStreamJustBehindTheLineEnd) {
  FILE *file = OpenWith("ab\r\ncd\rX");
  ASSERT_NE(file, nullptr);
  char *line = read_line(file);
  EXPECT_STREQ(line, "ab");
  EXPECT_EQ(ftell(file), 4);
  free(line);
  line = read_line(file);
  EXPECT_STREQ(line, "cd");
  EXPECT_EQ(ftell(file), 7);
  // The byte after a lone CR is read next by any reader of the stream.
  EXPECT_EQ(fgetc(file), 'X');
  free(line);
  fclose(file);
}

TEST_F(ReadLineTest, MatchesTheLiteralReaderOnListedInputs) {
  const std::string inputs[] = {
      "",
      "\r",
      "\n",
      "\r\n",
      "\n\r",
      "ab\r\r",
      "ab\r\r\r",
      "ab\r\n\r",
      std::string("\0", 1),
      std::string("\r\0", 2),
      std::string("\0\r", 2),
      std::string("a\0\0b", 4),
      "ab\rcd\r\nef\ngh",
      "a\n\rb\r",
  };
  for (const std::string &bytes : inputs) {
    Compare(bytes);
  }
}

TEST_F(ReadLineTest, MatchesTheLiteralReaderOnRandomInputs) {
  const char alphabet[] = {'a', 'b', '\r', '\n', '\0'};
  std::mt19937 random(20240601);
  std::uniform_int_distribution<int> length_of(0, 12);
  std::uniform_int_distribution<int> byte_of(0, 4);
  for (int round = 0; round < 3000 && !HasFailure(); ++round) {
    std::string bytes;
    for (int i = length_of(random); i > 0; --i) {
      bytes += alphabet[byte_of(random)];
    }
    Compare(bytes);
  }
}

#ifndef _WIN32
// A directory opens as a stream on POSIX systems but every read fails. The
// reader must report the end of the data, not an endless run of empty lines.
TEST_F(ReadLineTest, ReadErrorEndsTheData) {
  MakeDir("dir");
  FILE *file = fopen(Path("dir").c_str(), "rb");
  if (file == nullptr) {
    GTEST_SKIP() << "this system does not open directories as streams";
  }
  char *line = read_line(file);
  EXPECT_EQ(line, nullptr);
  EXPECT_TRUE(ferror(file));
  free(line);
  fclose(file);
}
#endif

}  // namespace
