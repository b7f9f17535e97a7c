// SPDX-License-Identifier: MIT
// Throughput of search_buffer() on real C sources, file by file as the
// report searches them, for 1 to 200 words taken in order from words.txt
// (kernel identifiers, common and rare mixed), with one scan per word and
// with one pass for all words: the crossing point of the two sets the
// number of words from which word_set_make() chooses the one pass. The one
// pass with its nibble filter and with its step filter instead sets the
// most words the nibble filter is used for.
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

#include "app/search/kernels.h"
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

// The word lists: 0 is words.txt, 1 is words-shared.txt (identifiers that
// share pieces such as "spin_", "_lock" and "dev_").
std::vector<std::string> LoadWords(int list = 0) {
  std::vector<std::string> words;
  std::ifstream in(list == 0 ? SRCSEARCH_BENCH_WORDS
                             : SRCSEARCH_BENCH_SHARED_WORDS);
  std::string word;
  while (std::getline(in, word)) {
    if (!word.empty()) {
      words.push_back(word);
    }
  }
  return words;
}

// The first `count` words of `all` as a DynArray of pointers to their
// strings, which stay `all`'s. Release it with array_release().
DynArray FirstWords(const std::vector<std::string> &all, size_t count) {
  DynArray terms = array_init(sizeof(char *));
  for (size_t w = 0; w < count; ++w) {
    const char *text = all[w].c_str();
    array_append(&terms, &text);
  }
  return terms;
}

void CountLine(void *user, const char *, size_t, int64_t) {
  ++*static_cast<size_t *>(user);
}

// search_buffer() over every file for the first `count` words of list
// `list`, in one pass or one scan per word, with the nibble filter where
// the set has it or never (`prints` 0), and the gram filter where the set
// has it (`grams` -1), wherever it can be had (1) or never (0).
void SearchFiles(benchmark::State &state, size_t count, int list, int one_pass,
                 int prints, int grams = -1) {
  const Corpus &corpus = LoadCorpus();
  std::vector<std::string> all = LoadWords(list);
  if (corpus.files.empty() || all.size() < count) {
    state.SkipWithError("no kernel sources unpacked, or too few words");
    return;
  }
  DynArray terms = FirstWords(all, count);
  WordSet *set = word_set_make(terms);
  set->one_pass = one_pass != 0 && set->slots != nullptr ? 1 : 0;
  const bool nibbles = set->slots != nullptr && set->slots->has_prints != 0;
  if (set->slots != nullptr && prints == 0) {
    set->slots->has_prints = 0;
  }
  if (grams == 1 && !word_set_make_grams(set)) {
    state.SkipWithError("the gram filter needs AVX-512 and long words");
    word_set_free(set);
    array_release(terms);
    return;
  }
  set->gram_filter = grams != 0 ? 1 : 0;
  std::vector<int32_t> counts(count);
  size_t lines = 0;
  for (auto _ : state) {
    for (const std::string &file : corpus.files) {
      search_buffer(set, file.data(), file.size() - kSearchSpare, counts.data(),
                    CountLine, &lines);
    }
  }
  benchmark::DoNotOptimize(lines);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(corpus.bytes));
  state.SetLabel(!set->one_pass ? "per word"
                 : set->grams != nullptr && set->gram_filter
                     ? "one pass, gram filter"
                 : set->slots->has_prints != 0 ? "one pass, nibble filter"
                 : nibbles                     ? "one pass, step filter"
                                               : "one pass");
  word_set_free(set);
  array_release(terms);
}

// Args: the number of words, then 0 for one scan per word or 1 for one
// pass for all words, then the list (0: words.txt, 1: words-shared.txt).
void BM_SearchFiles(benchmark::State &state) {
  SearchFiles(state, static_cast<size_t>(state.range(0)),
              static_cast<int>(state.range(2)),
              static_cast<int>(state.range(1)), 1);
}
BENCHMARK(BM_SearchFiles)
    ->ArgsProduct({{1, 2, 3, 4, 6, 8, 12, 16, 32, 100}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The one pass with the nibble filter where the set has it (1) and with
// the step filter instead (0): where the filter pays, which sets the most
// words word_set_make() gives it. Args: the number of words, the list (0:
// words.txt, 1: words-shared.txt), then 1 or 0.
void BM_NibbleFilter(benchmark::State &state) {
  SearchFiles(state, static_cast<size_t>(state.range(0)),
              static_cast<int>(state.range(1)), 1,
              static_cast<int>(state.range(2)));
}
BENCHMARK(BM_NibbleFilter)
    ->ArgsProduct({{3, 8, 16, 24, 32, 40, 48}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The one pass with the gram filter (1) and with the step filter (0), on a
// processor with AVX-512. Args: the number of words, the list (0:
// words.txt, 1: words-shared.txt), then 1 or 0.
void BM_GramFilter(benchmark::State &state) {
  SearchFiles(state, static_cast<size_t>(state.range(0)),
              static_cast<int>(state.range(1)), 1, 0,
              static_cast<int>(state.range(2)));
}
BENCHMARK(BM_GramFilter)
    ->ArgsProduct({{3, 8, 16, 24, 32, 40, 100}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// What a matching line costs when its writer wants its spans: the search
// of every file for the first `count` words of words.txt, each matching
// line's spans searched for (1) or not (0), as a FileSearch made with or
// without them does. Args: the number of words, then 1 or 0.
struct SpanLines {
  const WordSet *set;
  SpanList spans;
  size_t found;  // spans found in all
};

void SpansOfLine(void *user, const char *line, size_t length, int64_t) {
  SpanLines *lines = static_cast<SpanLines *>(user);
  lines->spans.count = 0;
  search_spans(lines->set, line, length, SearchEdges{0, 0}, 0, length, 0,
               &lines->spans);
  lines->found += lines->spans.count;
}

void BM_MatchingLineSpans(benchmark::State &state) {
  const Corpus &corpus = LoadCorpus();
  std::vector<std::string> all = LoadWords(0);
  const size_t count = static_cast<size_t>(state.range(0));
  if (corpus.files.empty() || all.size() < count) {
    state.SkipWithError("no kernel sources unpacked, or too few words");
    return;
  }
  DynArray terms = FirstWords(all, count);
  WordSet *set = word_set_make(terms);
  std::vector<int32_t> counts(count);
  SpanLines lines = {set, span_list_init(), 0};
  size_t matched = 0;
  const bool spans = state.range(1) != 0;
  for (auto _ : state) {
    for (const std::string &file : corpus.files) {
      matched += search_buffer(
          set, file.data(), file.size() - kSearchSpare, counts.data(),
          spans ? SpansOfLine : CountLine,
          spans ? static_cast<void *>(&lines) : static_cast<void *>(&matched));
    }
  }
  benchmark::DoNotOptimize(matched);
  benchmark::DoNotOptimize(lines.found);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(corpus.bytes));
  state.SetLabel(spans ? "with spans" : "without spans");
  span_list_free(&lines.spans);
  word_set_free(set);
  array_release(terms);
}
BENCHMARK(BM_MatchingLineSpans)
    ->ArgsProduct({{1, 3, 10, 100}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// Whether `word` occurs at `p`, ASCII letters folded as the search folds
// them.
bool OccursAt(const SearchWord &word, const unsigned char *p) {
  for (size_t i = 0; i < word.length; ++i) {
    if ((p[i] | word.bits[i]) != word.folded[i]) {
      return false;
    }
  }
  return true;
}

// Whether some word filed under `slot` of `index` occurs with its anchor
// at `at`.
bool SlotHolds(const WordSet &set, const WordSlots &index, uint32_t slot,
               const unsigned char *data, size_t at, size_t length) {
  for (uint32_t e = index.starts[slot]; e < index.starts[slot + 1]; ++e) {
    const SlotEntry &entry = index.entries[e];
    const SearchWord &word = set.words[entry.word];
    if (entry.anchor <= at && word.length <= length - (at - entry.anchor) &&
        OccursAt(word, data + at - entry.anchor)) {
      return true;
    }
  }
  return false;
}

// Whether the gram filter's first test passes the position `p`
// (WordSlots::gram_bits).
bool GramBitsPass(const WordSlots &index, const unsigned char *p) {
  const unsigned bits = gram_hash(2, p);
  return (index.gram_bits[0][gram_hash(0, p) % 128] >> (bits % 8) & 1) != 0 &&
         (index.gram_bits[1][gram_hash(1, p) % 128] >> (bits / 8 % 8) & 1) != 0;
}

// The one-pass filter's candidates: every position it looks at whose slots
// hold a word, and how many of them are false (no word filed there occurs
// there); for the gram filter also the positions its first test passes.
// Args: the number of words, the list (0: words.txt, 1: words-shared.txt),
// then the filter (0: the step filter, 1: the gram filter, where the
// processor has it). Counts, not time: the figures are the same on any
// machine that has the filter.
void BM_FilterCandidates(benchmark::State &state) {
  const Corpus &corpus = LoadCorpus();
  std::vector<std::string> all = LoadWords(static_cast<int>(state.range(1)));
  const size_t count = static_cast<size_t>(state.range(0));
  if (corpus.files.empty() || all.size() < count) {
    state.SkipWithError("no kernel sources unpacked, or too few words");
    return;
  }
  DynArray terms = FirstWords(all, count);
  WordSet *set = word_set_make(terms);
  const bool grams = state.range(2) != 0;
  if (grams && !word_set_make_grams(set)) {
    state.SkipWithError("the gram filter needs AVX-512 and long words");
    word_set_free(set);
    array_release(terms);
    return;
  }
  const WordSlots &index = grams ? *set->grams : *set->slots;
  uint64_t passed = 0;
  uint64_t candidates = 0;
  uint64_t false_candidates = 0;
  for (auto _ : state) {
    passed = 0;
    candidates = 0;
    false_candidates = 0;
    const size_t step = index.step;
    const bool pairs = index.has_pairs != 0;
    for (const std::string &file : corpus.files) {
      const unsigned char *data =
          reinterpret_cast<const unsigned char *>(file.data());
      const size_t length = file.size() - kSearchSpare;
      for (size_t at = 0; at < length; at += step) {
        if (grams) {
          if (!GramBitsPass(index, data + at)) {
            continue;
          }
          ++passed;
        }
        const uint32_t gram = gram_slot(data + at);
        const uint32_t pair = pair_slot(data + at);
        if (!index.used[gram] && !(pairs && index.used[pair])) {
          continue;
        }
        ++candidates;
        if (!SlotHolds(*set, index, gram, data, at, length) &&
            !(pairs && SlotHolds(*set, index, pair, data, at, length))) {
          ++false_candidates;
        }
      }
    }
  }
  const double megabytes = static_cast<double>(corpus.bytes) / 1e6;
  if (grams) {
    state.counters["first_test_passes_per_MB"] =
        benchmark::Counter(static_cast<double>(passed) / megabytes);
  }
  state.counters["candidates_per_MB"] =
      benchmark::Counter(static_cast<double>(candidates) / megabytes);
  state.counters["false_share"] = benchmark::Counter(
      candidates == 0 ? 0.0
                      : static_cast<double>(false_candidates) /
                            static_cast<double>(candidates));
  state.SetLabel(
      std::string(state.range(1) == 0 ? "words.txt" : "words-shared.txt") +
      (grams ? ", gram filter" : ", step filter"));
  word_set_free(set);
  array_release(terms);
}
BENCHMARK(BM_FilterCandidates)
    ->ArgsProduct({{3, 10, 30, 100}, {0, 1}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
