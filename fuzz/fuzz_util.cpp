// SPDX-License-Identifier: MIT
#include "fuzz/fuzz_util.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

// Gives the fuzz targets a failure path that never returns and plain byte-wise models that share
// no state and ignore the locale.
void Check(bool condition, const char *what) {
  if (!condition) {
    fprintf(stderr, "fuzz check failed: %s\n", what);
    abort();
  }
}

static bool IsLineEnd(char c) {
  return c == '\0' || c == '\n' || c == '\r';
}

std::vector<ModelLine> ModelLines(const std::string &bytes,
                                  LastLoneCr last_lone_cr) {
  std::vector<ModelLine> lines;
  size_t at = 0;
  for (;;) {
    const size_t start = at;
    while (at < bytes.size() && !IsLineEnd(bytes[at])) {
      ++at;
    }
    std::string text = bytes.substr(start, at - start);
    bool at_end = at == bytes.size();
    // The increment steps past any line end, not just a CR; only a CR then needs a look at the
    // next byte.
    if (!at_end && bytes[at++] == '\r') {
      if (at == bytes.size()) {
        // This drops only an empty line: "a\r" still gives "a", while "\r" gives nothing under
        // kNoLine.
        at_end = last_lone_cr == LastLoneCr::kNoLine;
      } else if (bytes[at] == '\n') {
        ++at;
      }
    }
    // After "a\n" the next pass starts at the end with empty text, so no extra line follows.
    if (text.empty() && at_end) {
      return lines;
    }
    lines.push_back({std::move(text), at});
  }
}

std::string ReadAll(const std::string &path) {
  FILE *file = fopen(path.c_str(), "rb");
  Check(file != nullptr, "a file cannot be read back");
  std::string bytes;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) {
    bytes.append(buffer, n);
  }
  fclose(file);
  return bytes;
}

bool IsWhite(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

char Fold(char c) {
  // Bytes outside a to z, including those above 0x7F, pass through unchanged.
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
