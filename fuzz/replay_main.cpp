// SPDX-License-Identifier: MIT
// Runs a fuzz target's LLVMFuzzerTestOneInput() once on every file named on
// the command line, or found directly inside a directory named there, so
// that the seed corpus runs as an ordinary test in every build, with or
// without libFuzzer. Exits 1 when an argument holds no input at all; a
// broken invariant aborts inside the target.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace fs = std::filesystem;

static bool replay_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fprintf(stderr, "cannot read %s\n", path.string().c_str());
    return false;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  return true;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s CORPUS_DIR_OR_FILE...\n", argv[0]);
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; i++) {
    std::vector<fs::path> inputs;
    std::error_code error;
    if (fs::is_directory(argv[i], error)) {
      for (const fs::directory_entry &entry :
           fs::directory_iterator(argv[i], error)) {
        if (entry.is_regular_file(error)) {
          inputs.push_back(entry.path());
        }
      }
      std::sort(inputs.begin(), inputs.end());
    } else if (fs::is_regular_file(argv[i], error)) {
      inputs.push_back(argv[i]);
    }
    size_t replayed = 0;
    for (const fs::path &input : inputs) {
      replayed += replay_file(input) ? 1 : 0;
    }
    printf("%s: %zu inputs replayed\n", argv[i], replayed);
    if (replayed == 0 || replayed != inputs.size()) {
      status = 1;
    }
  }
  return status;
}
