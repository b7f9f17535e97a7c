// SPDX-License-Identifier: MIT
// Helpers shared by the fuzz targets: the check that stops a run, the
// byte-by-byte model of the line-end rules that read_line() keeps, a whole
// file read back, and the ASCII classes the models are written in.
#ifndef SRCSEARCH_FUZZ_FUZZ_UTIL_H_
#define SRCSEARCH_FUZZ_FUZZ_UTIL_H_

#include <cstddef>
#include <string>
#include <vector>

// Prints "fuzz check failed: <what>" and aborts, so that the fuzzer keeps
// the input, unless `condition` holds.
void Check(bool condition, const char *what);

// One line as the model reads it, with the offset just behind its line end.
struct ModelLine {
  std::string text;
  size_t next;
};

// Who reads the lines: read_line() gives no line for an empty line that a
// lone CR ends as the very last byte; the tool's search counts it as it
// counts every other line.
enum class LastLoneCr { kNoLine, kLine };

// The lines of `bytes`: a line ends at NUL, LF, CR LF or a lone CR; after a
// lone CR the next byte starts the next line; an empty line that a lone CR
// ends as the last byte is a line only with LastLoneCr::kLine.
std::vector<ModelLine> ModelLines(const std::string &bytes,
                                  LastLoneCr last_lone_cr);

// The whole of the file at `path`, read in binary mode; a file that cannot
// be opened fails a Check.
std::string ReadAll(const std::string &path);

// The six white-space bytes: space, and TAB through CR.
bool IsWhite(char c);

// `c` with the ASCII lower-case letters made upper case.
char Fold(char c);

#endif  // SRCSEARCH_FUZZ_FUZZ_UTIL_H_
