// SPDX-License-Identifier: MIT
// Helpers shared by the test suites: scratch directories and trees, exact
// file contents, and the comparison of long texts and of string lists.
// Files are written and read in binary mode, so CR and LF bytes are exactly
// what a test says.
#ifndef SRCSEARCH_TESTS_TEST_UTIL_H_
#define SRCSEARCH_TESTS_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dynarray/dynarray.h"

// A fresh, empty directory for one test, removed with everything in it when
// the fixture ends. Paths handed out are absolute.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Returns root() joined with `relative` by the platform separator
  // ('/' inside `relative` is turned into the platform separator).
  std::string Path(const std::string &relative) const;

  // Writes `bytes` to Path(relative), creating missing parent directories.
  void WriteFile(const std::string &relative, const std::string &bytes) const;

  // Creates the directory Path(relative) and its missing parents.
  void MakeDir(const std::string &relative) const;

  const std::string &root() const {
    return root_;
  }

 private:
  std::string root_;
};

// Returns the whole content of the file at `path`, or "<missing>" when it
// cannot be read.
std::string ReadFileBytes(const std::string &path);

// Writes `bytes` to `path` in binary mode; parent directories must exist.
void WriteFileBytes(const std::string &path, const std::string &bytes);

// `size` bytes of the alphabet over and over, in which a byte out of place
// or a run of zeros shows.
std::string AlphabetBytes(size_t size);

// Whether `bytes` end with a lone CR that ends an empty line ("\r",
// "x\r\r", "x\r\n\r", "x\n\r"): the tool counts that last empty line,
// which read_line() does not give (text/line_end.h). A plain reference
// built on read_line() adds it.
bool EndsWithEmptyCrLine(const std::string &bytes);

#ifdef __linux__
// Whether the file system of `path` gives back the storage of a range of a
// file (a hole punched in it). Writes a small file at `path` to find out.
bool CanPunchHoles(const std::string &path);

// Asks the system once to drop the pages of the file at `path` from memory,
// so that reading it is likely to wait for the disk; file systems that keep
// files in memory ignore it. Adds a test failure when the file cannot be
// opened, synced or advised. For a test that wants cold reads but does not
// depend on them.
void AskToDropFromMemory(const std::string &path);

// Asks the system to drop the pages of the file at `path` from memory, and
// returns whether none of them is left there. A page the system is still
// handling (on a processor's list of pages just added) is not dropped at
// the first asking, more often on a busy machine: it asks again, a while
// later, up to about a second. For a test that depends on a cold read.
bool DropFromMemory(const std::string &path);
#endif

#ifndef _WIN32
// Counts the open file descriptors below 1024.
int OpenDescriptors();
#endif

// Sends one standard stream to a temporary file until Take() returns what
// was written to it. A named file in the temporary directory rather than
// tmpfile(), which on Windows creates its files in the root of the drive and
// can fail.
class StreamCapture {
 public:
  explicit StreamCapture(FILE *stream);
  StreamCapture(const StreamCapture &) = delete;
  StreamCapture &operator=(const StreamCapture &) = delete;

  // Puts the stream back and returns everything written to it since the
  // capture began; adds a test failure when there was no temporary file.
  std::string Take();

 private:
  FILE *stream_;
  std::string path_;
  FILE *file_ = nullptr;
  int saved_ = -1;
};

// A few lines of kernel-like C for the search tests: words that share
// prefixes and suffixes or lie inside each other, the same word in both
// cases, every line end (LF, CR LF, a lone CR), punctuation whose bytes
// differ from letters in bit 5 only, and no line end after the last line.
extern const char kKernelLikeCode[];

// Whether the line `line` (its bytes up to the first NUL) holds `word`,
// read plainly: some start position where the bytes agree, exactly with
// `match_case`, else with the 26 ASCII letters folded; with `whole_words`
// only a position with no ASCII letter, digit or '_' right before or after
// the occurrence counts (the line's ends count as neither), every start
// tried in turn, as `LC_ALL=C grep -w -F` tries them. The empty word is at
// every position from 0 to the line's length.
bool PlainLineHolds(const char *line, const std::string &word, bool whole_words,
                    bool match_case);

// Returns the platform's path separator as a string.
std::string Sep();

// Returns `path`, written with '/', with the platform's separator.
std::string Native(std::string path);

// Returns "" when `got` and `expected` are equal; otherwise their sizes, the
// offset of the first byte in which they differ and up to 120 bytes of each
// from 60 bytes before it: a failure message that does not print two long
// texts whole.
std::string FirstDifference(const std::string &got,
                            const std::string &expected);

// Returns the lines of `text` without their line ends ('\n'), sorted. A
// last line end ends the last line, so "a\nb\n" and "a\nb" both give
// {"a", "b"}; an empty line inside the text stays, as "".
std::vector<std::string> SortedLines(const std::string &text);

// Returns the lines of `text`, each with its line end ('\n'), sorted: a last
// line without one stays as it is, so "a\nb" gives {"a\n", "b"}. For a
// comparison that must also see which line ends are missing.
std::vector<std::string> SortedLinesWithEnds(const std::string &text);

// Returns copies of the strings of `list`, in order: a DynArray whose
// elements are pointers to NUL-terminated strings, such as a term list
// (app/term_list.h). The list is left as it is; an empty one gives {}.
std::vector<std::string> Strings(const DynArray &list);

// Makes a comb below the directory `top` (created when missing): `depth`
// levels, each of `width` directories w0, w1, ... holding a file f.c with
// `bytes`, where w0 holds the next level. A walk that keeps one listing open
// per level needs `depth` descriptors for it, more than a small limit of
// open files allows. `width` must be at least 1.
void MakeComb(const std::string &top, int depth, int width,
              const std::string &bytes);

#endif  // SRCSEARCH_TESTS_TEST_UTIL_H_
