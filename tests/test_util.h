// Helpers shared by the test suites: scratch directories and exact file
// contents. Files are written and read in binary mode, so CR and LF bytes
// are exactly what a test says.
#ifndef SRCSEARCH_TESTS_TEST_UTIL_H_
#define SRCSEARCH_TESTS_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

  const std::string &root() const { return root_; }

 private:
  std::string root_;
};

// Returns the whole content of the file at `path`, or "<missing>" when it
// cannot be read.
std::string ReadFileBytes(const std::string &path);

// Writes `bytes` to `path` in binary mode; parent directories must exist.
void WriteFileBytes(const std::string &path, const std::string &bytes);

// Points LeakSanitizer, in every process this test program starts from now
// on, at the suppressions for the two lists the tool never frees on purpose
// (its word list and file list). Nothing else is suppressed. Allocation
// stacks are kept deep enough that a list grown at the bottom of a deep
// walk still shows the function that made it.
void UseToolLeakSuppressions();

// Returns the platform's path separator as a string.
std::string Sep();

#endif  // SRCSEARCH_TESTS_TEST_UTIL_H_
