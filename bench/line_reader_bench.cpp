// SPDX-License-Identifier: MIT
// Throughput of read_line() over a few megabytes of C-like source lines,
// against the floor of reading the same file with one fread() and against
// a reader that measures each line byte by byte, seeks back and fetches it
// with a block read.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "text/line_reader.h"

namespace {

namespace fs = std::filesystem;

// A generated source file in its own temporary directory, removed at exit.
class SampleFile {
 public:
  SampleFile() {
    dir_ = fs::temp_directory_path() / ("srcsearch-line-reader-bench-" +
                                        std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    path_ = (dir_ / "sample.c").string();
    const std::string text = Generate(4 << 20);
    FILE *file = fopen(path_.c_str(), "wb");
    if (file == nullptr ||
        fwrite(text.data(), 1, text.size(), file) != text.size()) {
      fprintf(stderr, "cannot write %s\n", path_.c_str());
      exit(1);
    }
    fclose(file);
    size_ = text.size();
  }
  ~SampleFile() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  const std::string &path() const {
    return path_;
  }
  size_t size() const {
    return size_;
  }

 private:
  // Lines of typical C: indentation, declarations, calls, comments, blank
  // lines, mostly LF with some CR LF. About `bytes` bytes.
  static std::string Generate(size_t bytes) {
    static const char *const kLines[] = {
        "#include <stdio.h>",
        "",
        "static int parse_header(const char *buffer, size_t length) {",
        "  int count = 0;",
        "  for (size_t i = 0; i < length; ++i) {",
        "    if (buffer[i] == '\\n') {",
        "      ++count;  /* one more line */",
        "    }",
        "  }",
        "  return count;",
        "}",
        "/* The table below maps every opcode to its handler function. */",
        "    result = lookup_symbol(table, name, strlen(name), &entry);",
    };
    std::mt19937 random(7);
    std::uniform_int_distribution<size_t> pick(0, std::size(kLines) - 1);
    std::uniform_int_distribution<int> crlf(0, 9);
    std::string text;
    text.reserve(bytes + 128);
    while (text.size() < bytes) {
      text += kLines[pick(random)];
      text += crlf(random) == 0 ? "\r\n" : "\n";
    }
    return text;
  }

  fs::path dir_;
  std::string path_;
  size_t size_ = 0;
};

const SampleFile &Sample() {
  static const SampleFile sample;
  return sample;
}

FILE *OpenSample(benchmark::State &state) {
  FILE *file = fopen(Sample().path().c_str(), "rb");
  if (file == nullptr) {
    state.SkipWithError("cannot open the sample file");
  }
  return file;
}

// Reads the whole sample with `reader` once per iteration, freeing each
// line as it comes.
void ReadAllLines(benchmark::State &state, char *(*reader)(FILE *)) {
  for (auto _ : state) {
    FILE *file = OpenSample(state);
    if (file == nullptr) {
      return;
    }
    size_t lines = 0;
    char *line;
    while ((line = reader(file)) != nullptr) {
      benchmark::DoNotOptimize(line);
      ++lines;
      free(line);
    }
    fclose(file);
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(Sample().size()));
}

void BM_ReadLine(benchmark::State &state) {
  ReadAllLines(state, read_line);
}
BENCHMARK(BM_ReadLine)->Unit(benchmark::kMillisecond);

// The same contract the slow way: measure with fgetc(), seek back, fread().
char *MeasureSeekRead(FILE *file) {
  const long start = ftell(file);
  size_t n = 0;
  for (int c = fgetc(file); c != EOF && c != '\0' && c != '\n' && c != '\r';
       c = fgetc(file)) {
    ++n;
  }
  char *line = static_cast<char *>(malloc(n + 1));
  fseek(file, start, SEEK_SET);
  if (n > 0 && fread(line, 1, n, file) != n) {
    n = 0;
  }
  line[n] = '\0';
  const int c = fgetc(file);
  if (c == '\r') {
    const int next = fgetc(file);
    if (next != '\n' && next != EOF) {
      fseek(file, -1, SEEK_CUR);
    }
  }
  if (n == 0 && feof(file)) {
    free(line);
    return nullptr;
  }
  return line;
}

void BM_MeasureSeekRead(benchmark::State &state) {
  ReadAllLines(state, MeasureSeekRead);
}
BENCHMARK(BM_MeasureSeekRead)->Unit(benchmark::kMillisecond);

// The floor: the whole file in one fread().
void BM_FreadWholeFile(benchmark::State &state) {
  std::vector<char> buffer(Sample().size());
  for (auto _ : state) {
    FILE *file = OpenSample(state);
    if (file == nullptr) {
      return;
    }
    const size_t got = fread(buffer.data(), 1, buffer.size(), file);
    fclose(file);
    benchmark::DoNotOptimize(got);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(Sample().size()));
}
BENCHMARK(BM_FreadWholeFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
