// SPDX-License-Identifier: MIT
// Throughput of search_buffer() on real C sources, file by file as the
// report searches them, for 1 to 200 words taken in order from words.txt
// (kernel identifiers, common and rare mixed), with one scan per word and
// with one pass for all words: the crossing point of the two sets the
// number of words from which word_set_make() chooses the one pass.
//
// The files are the .c files under kernel/ and mm/ of the Linux sources
// unpacked by compare.sh (${SRCSEARCH_CORPUS:-/var/tmp/srcsearch-corpus}).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/search/search.h"
#include "dynarray/dynarray.h"

namespace {

namespace fs = std::filesystem;

// The kernel tree compare.sh unpacks, or "" when there is none.
std::string KernelTree() {
  const char *root = getenv("SRCSEARCH_CORPUS");
  fs::path corpus = root != nullptr ? root : "/var/tmp/srcsearch-corpus";
  std::error_code error;
  std::vector<fs::path> trees;
  for (const auto &entry : fs::directory_iterator(corpus, error)) {
    if (entry.path().filename().string().rfind("linux-source-", 0) == 0) {
      trees.push_back(entry.path());
    }
  }
  std::sort(trees.begin(), trees.end());
  return trees.empty() ? std::string() : trees.back().string();
}

// Every file's bytes followed by the spare bytes search_buffer() needs.
struct Corpus {
  std::vector<std::string> files;
  size_t bytes = 0;
};

const Corpus &LoadCorpus() {
  static Corpus corpus = [] {
    Corpus loaded;
    std::string tree = KernelTree();
    if (tree.empty()) {
      return loaded;
    }
    std::vector<fs::path> paths;
    for (const char *dir : {"kernel", "mm"}) {
      std::error_code error;
      for (const auto &entry :
           fs::recursive_directory_iterator(fs::path(tree) / dir, error)) {
        if (entry.is_regular_file() && entry.path().extension() == ".c") {
          paths.push_back(entry.path());
        }
      }
    }
    std::sort(paths.begin(), paths.end());
    for (const fs::path &path : paths) {
      std::ifstream in(path, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      std::string bytes = text.str();
      loaded.bytes += bytes.size();
      bytes.append(kSearchSpare, '\0');
      loaded.files.push_back(std::move(bytes));
    }
    return loaded;
  }();
  return corpus;
}

std::vector<std::string> LoadWords() {
  std::vector<std::string> words;
  std::ifstream in(SRCSEARCH_BENCH_WORDS);
  std::string word;
  while (std::getline(in, word)) {
    if (!word.empty()) {
      words.push_back(word);
    }
  }
  return words;
}

void CountLine(void *user, const char *, size_t, int64_t) {
  ++*static_cast<size_t *>(user);
}

// Args: the number of words, then 0 for one scan per word or 1 for one
// pass for all words.
void BM_SearchFiles(benchmark::State &state) {
  const Corpus &corpus = LoadCorpus();
  std::vector<std::string> all = LoadWords();
  const size_t count = static_cast<size_t>(state.range(0));
  if (corpus.files.empty() || all.size() < count) {
    state.SkipWithError("no kernel sources unpacked, or too few words");
    return;
  }
  DynArray terms = array_init(sizeof(char *));
  for (size_t w = 0; w < count; ++w) {
    const char *text = all[w].c_str();
    array_append(&terms, &text);
  }
  WordSet set = word_set_make(terms);
  set.one_pass = state.range(1) != 0 && set.slots != nullptr ? 1 : 0;
  std::vector<int32_t> counts(count);
  size_t lines = 0;
  for (auto _ : state) {
    for (const std::string &file : corpus.files) {
      search_buffer(&set, file.data(), file.size() - kSearchSpare,
                    counts.data(), CountLine, &lines);
    }
  }
  benchmark::DoNotOptimize(lines);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(corpus.bytes));
  state.SetLabel(state.range(1) != 0 ? "one pass" : "per word");
  word_set_free(set);
  array_release(terms);
}
BENCHMARK(BM_SearchFiles)
    ->ArgsProduct({{1, 2, 3, 4, 6, 8, 12, 16, 32, 100, 200}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
