// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to read_line() and checks every line, and the stream
// position after it, against a byte-by-byte model of the line-end rules: a
// line ends at NUL, LF, CR LF or a lone CR; a lone CR that is the last byte
// and ends an empty line gives no line; after a lone CR the next byte starts
// the next line. The first input byte picks the stream's buffer size, so
// that line ends, and the byte pushed back after a lone CR, also fall on
// buffer boundaries; the rest is the stream's content.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "text/line_reader.h"

namespace {

// A read-only stream over `bytes`. fmemopen() is quicker where it exists,
// but refuses an empty buffer on some C libraries.
FILE *OpenInput(const std::string &bytes) {
#if defined(__unix__) || defined(__APPLE__)
  if (!bytes.empty()) {
    return fmemopen(const_cast<char *>(bytes.data()), bytes.size(), "rb");
  }
#endif
  FILE *stream = tmpfile();
  if (stream != nullptr) {
    fwrite(bytes.data(), 1, bytes.size(), stream);
    rewind(stream);
  }
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) {
    return 0;
  }
  // 0 keeps the C library's own buffer; 1 to 31 bytes put boundaries
  // everywhere.
  size_t buffer_size = data[0] % 32;
#ifdef _WIN32
  if (buffer_size == 1) {
    buffer_size = 2;  // the smallest buffer the Windows C library takes
  }
#endif
  const std::string bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
  const std::vector<ModelLine> expected =
      ModelLines(bytes, LastLoneCr::kNoLine);

  FILE *stream = OpenInput(bytes);
  Check(stream != nullptr, "no stream for the input");
  std::vector<char> buffer(buffer_size + 1);
  if (buffer_size > 0) {
    Check(setvbuf(stream, buffer.data(), _IOFBF, buffer_size) == 0,
          "setvbuf failed");
  }
  size_t index = 0;
  char *line;
  while ((line = read_line(stream)) != nullptr) {
    Check(index < expected.size(), "a line the model does not have");
    Check(strlen(line) == expected[index].text.size(),
          "line length differs from the model");
    Check(memcmp(line, expected[index].text.data(),
                 expected[index].text.size()) == 0,
          "line bytes differ from the model");
    Check(ftell(stream) == static_cast<long>(expected[index].next),
          "position after the line differs from the model");
    free(line);
    ++index;
  }
  Check(index == expected.size(), "fewer lines than the model");
  Check(ftell(stream) == static_cast<long>(bytes.size()),
        "the end of the data is not the end of the stream");
  Check(read_line(stream) == nullptr, "a line after the end of the data");
  fclose(stream);
  return 0;
}
