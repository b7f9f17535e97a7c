// SPDX-License-Identifier: MIT
// search_buffer() against the plain reading: read_line() over the same
// bytes and str_find_nocase() for every word on every line, or with whole
// words or the case matched, PlainLineHolds(). Every case runs four ways:
// one scan per word and one pass for all words, each with the widest and
// the baseline vector scans, and the one pass with the widest scans once
// more without the nibble filter; all must give the reference's lines,
// line numbers, counts and number of matching lines.
#include "app/search/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/search/file_search.h"
#include "app/search/kernels.h"
#include "dynarray/dynarray.h"
#include "tests/test_util.h"
#include "text/line_reader.h"
#include "text/str.h"

namespace {

// All a search gives, written out so that one comparison covers it.
std::string Describe(size_t matched, const std::vector<int32_t> &counts,
                     const std::string &rows) {
  std::string text = "matched " + std::to_string(matched) + ", counts";
  for (int32_t count : counts) {
    text += " " + std::to_string(count);
  }
  return text + "\n" + rows;
}

void AppendRow(std::string *rows, const char *line, size_t length,
               int64_t number) {
  *rows += std::to_string(number) + ": " + std::string(line, length) + "\n";
}

// The plain reading of the file at `path`: read_line() on it,
// str_find_nocase() for every word on every line, or PlainLineHolds() where
// `match` asks for whole words or the case matched; and the empty last line
// of a lone CR at the very end, which the tool counts and read_line() does
// not give.
std::string Reference(const std::string &path,
                      const std::vector<std::string> &words,
                      WordMatch match = {0, 0}) {
  FILE *stream = fopen(path.c_str(), "rb");
  if (stream == nullptr) {
    return "cannot open " + path;
  }
  std::vector<int32_t> counts(words.size(), 0);
  std::string rows;
  size_t matched = 0;
  int64_t number = 1;
  auto search_line = [&](const char *line) {
    bool any = false;
    for (size_t w = 0; w < words.size(); ++w) {
      const bool holds =
          match.whole_words || match.match_case
              ? PlainLineHolds(line, words[w], match.whole_words != 0,
                               match.match_case != 0)
              : str_find_nocase(line, words[w].c_str()) != nullptr;
      if (holds) {
        ++counts[w];
        any = true;
      }
    }
    if (any) {
      AppendRow(&rows, line, strlen(line), number);
      ++matched;
    }
    ++number;
  };
  char *line;
  while ((line = read_line(stream)) != nullptr) {
    search_line(line);
    free(line);
  }
  fclose(stream);
  if (EndsWithEmptyCrLine(ReadFileBytes(path))) {
    search_line("");
  }
  return Describe(matched, counts, rows);
}

void CollectRow(void *user, const char *line, size_t length, int64_t number) {
  AppendRow(static_cast<std::string *>(user), line, length, number);
}

// The FileSearchSink of rows: a whole line, or a long one in pieces.
void CollectLine(void *user, int64_t number, const LinePiece &line) {
  AppendRow(static_cast<std::string *>(user), line.bytes, line.length, number);
}

void AddLongBegin(void *user, int64_t number) {
  *static_cast<std::string *>(user) += std::to_string(number) + ": ";
}

void AddLongPiece(void *user, const LinePiece &piece) {
  static_cast<std::string *>(user)->append(piece.bytes, piece.length);
}

void AddLongEnd(void *user) {
  *static_cast<std::string *>(user) += "\n";
}

// search_buffer() over a copy of `content` followed by its spare bytes, one
// pass for all words or not, with the widest scans or not, the nibble
// filter left to the set or not (`prints`), the words matched as `match`
// says, the gram filter used where it can be (`grams` 1), never (0) or as
// the set chooses (-1).
std::string Search(const std::string &content,
                   const std::vector<std::string> &words, int one_pass,
                   int widest, WordMatch match = {0, 0}, int prints = 1,
                   int grams = -1) {
  DynArray terms = array_init(sizeof(char *));
  for (const std::string &word : words) {
    const char *text = word.c_str();
    array_append(&terms, &text);
  }
  WordSet *set = word_set_make_matching(terms, match);
  if (grams == 1) {
    word_set_make_grams(set);
  }
  word_set_use_ways(set, SearchWays{widest, one_pass, prints, grams != 0});
  // The data sits at the very end of its block, spare bytes included, so
  // that the sanitizers see any read past them.
  std::vector<char> block(content.size() + kSearchSpare, '\0');
  std::copy(content.begin(), content.end(), block.begin());
  std::vector<int32_t> counts(words.size(), 0);
  std::string rows;
  size_t matched = search_buffer(set, block.data(), content.size(),
                                 counts.data(), CollectRow, &rows);
  word_set_free(set);
  array_release(terms);
  return Describe(matched, counts, rows);
}

// The ways of searching: the gram filter is used only by the widest scans
// of a processor with AVX-512, where they can file the words for it.
struct Way {
  const char *name;
  int one_pass;
  int widest;
  int prints;
  int grams;
};
const Way kWays[] = {
    {"one scan per word, widest scans", 0, 1, 1, -1},
    {"one scan per word, baseline scans", 0, 0, 1, -1},
    {"one pass, widest scans", 1, 1, 1, -1},
    {"one pass, widest scans, no nibble or gram filter", 1, 1, 0, 0},
    {"one pass, widest scans, gram filter", 1, 1, 1, 1},
    {"one pass, baseline scans", 1, 0, 1, -1},
};

// The four ways words can match: anywhere or as whole words, with the
// ASCII letters folded or the case exact.
struct NamedMatch {
  const char *name;
  WordMatch match;
};
const NamedMatch kMatches[] = {
    {"anywhere, case folded", {0, 0}},
    {"whole words, case folded", {1, 0}},
    {"anywhere, case matched", {0, 1}},
    {"whole words, case matched", {1, 1}},
};

// The reference reads a file of the bytes searched.
class SearchBuffer : public TempDirTest {
 protected:
  void ExpectAllWaysMatch(const std::string &content,
                          const std::vector<std::string> &words,
                          WordMatch match = {0, 0}) {
    WriteFile("data.c", content);
    const std::string expected = Reference(Path("data.c"), words, match);
    for (const Way &way : kWays) {
      SCOPED_TRACE(way.name);
      EXPECT_EQ(Search(content, words, way.one_pass, way.widest, match,
                       way.prints, way.grams),
                expected);
    }
  }

  // ExpectAllWaysMatch() with each of the four ways words can match.
  void ExpectEveryMatchAgrees(const std::string &content,
                              const std::vector<std::string> &words) {
    for (const NamedMatch &match : kMatches) {
      SCOPED_TRACE(match.name);
      ExpectAllWaysMatch(content, words, match.match);
    }
  }
};

struct Case {
  const char *name;
  std::string content;
  std::vector<std::string> words;
};

// Words of every length the filter treats apart (one, two, three, four and
// five bytes or more), at the very start and end of the data, sharing
// prefixes and suffixes, inside each other, twice, with letters and other
// bytes that differ in bit 5 only, empty, and with line ends in them.
TEST_F(SearchBuffer, FindsEveryWordOnEveryLine) {
  const std::string c_text = kKernelLikeCode;
  const std::vector<Case> cases = {
      {"every word length at the edges",
       "kmallocx\nab\nabc\nabcd\nk",
       {"k", "kmalloc", "ab", "abc", "abcd", "x", "kmallocx"}},
      {"shared prefixes and suffixes",
       c_text,
       {"kmalloc", "kmalloc_array", "vmalloc", "malloc", "alloc", "array",
        "_array", "kmall", "lloc"}},
      {"one word inside another",
       c_text,
       {"spin_lock_irqsave", "spin_lock", "lock", "irqsave", "_irq", "sav"}},
      {"five bytes or more only, at every offset",
       c_text,
       {"kmalloc", "kmalloc_array", "vmalloc", "spin_lock", "irqsave", "return",
        "GFP_KERNEL", "(!p)\r", "a_ ~^", "static", "flags"}},
      {"three bytes or more, at every offset",
       c_text,
       {"kmalloc", "lock", "NULL", "p =", "(&l", "flags", "irqsave", "ret",
        "!p)", "{z}", "_a a", "GFP_"}},
      {"three and four bytes at the edges",
       "abcd\nxabc\nbcd",
       {"abc", "bcd", "abcd", "xab", "cd\n"}},
      {"five bytes or more at the edges",
       "abcdefgh\nxabcdefg\nbcdefgh",
       {"abcde", "bcdef", "cdefgh", "abcdefgh", "xabcdefg"}},
      {"the same word twice",
       c_text,
       {"return", "RETURN", "return", "null", "Null"}},
      {"letters and other bytes",
       c_text,
       {"@", "`", "[", "{", "_a", "a_", "->", "~^", "/*", "*/", "(!p)", "\t\t",
        "; /* k"}},
      {"the empty word", c_text, {"", "kmalloc", "p", "", "nothing here"}},
      {"words with line ends",
       c_text,
       {"{\r\n", "\r", "\n", "p)\r", "kmalloc", "return", "static void",
        "flags"}},
      {"line ends of every kind",
       std::string("ab\r\ncd\ref\n\rgh\0ij\r", 17),
       {"ab", "cd", "ef", "gh", "ij", "b", "d", "f", "h", "j", "\r"}},
      {"a word longer than the data", "abc", {"abcd", "abcde", "ab"}},
      {"no data", "", {"a", "ab", "abcdef"}},
      {"only a lone CR", "\r", {"a", ""}},
      {"bytes from 0x80 up",
       "\xc4\xe4 \xe4X\n\xff\xfe\n",
       {"\xc4", "\xe4x", "\xff\xfe", "\xe4X\n"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ExpectAllWaysMatch(c.content, c.words);
  }
}

// The one line-end rule, held by every reader of lines: read_line(),
// search_buffer() in each of its ways, and the block-wise file search with
// blocks that cut the data everywhere, a CR at the end included. The empty
// word is in every line, so the searches hand on every line they see. The
// searches count an empty last line ended by a lone CR, as "x\n\n" counts
// its second line; read_line() alone gives no line for it.
TEST_F(SearchBuffer, EveryReaderEndsLinesByTheOneRule) {
  struct LineCase {
    const char *name;
    std::string bytes;
    std::string lines;                      // "number: text" per line
    const char *read_line_lines = nullptr;  // read_line()'s, when they differ
  };
  const LineCase cases[] = {
      {"LF", "a\nb\n", "1: a\n2: b\n"},
      {"CR LF is one line end", "a\r\nb\r\n", "1: a\n2: b\n"},
      {"a lone CR", "a\rb\r", "1: a\n2: b\n"},
      {"NUL", std::string("a\0b", 3), "1: a\n2: b\n"},
      {"LF CR is two line ends", "a\n\rb", "1: a\n2: \n3: b\n"},
      {"no line end after the last line", "a\nb", "1: a\n2: b\n"},
      {"empty lines of every kind", std::string("\n\r\n\r\0x", 6),
       "1: \n2: \n3: \n4: \n5: x\n"},
      {"two LFs end two lines", "x\n\n", "1: x\n2: \n"},
      {"a last lone CR after a lone CR ends an empty line", "x\r\r",
       "1: x\n2: \n", "1: x\n"},
      {"a last lone CR after CR LF ends an empty line", "x\r\n\r",
       "1: x\n2: \n", "1: x\n"},
      {"a last lone CR after LF ends an empty line", "x\n\r", "1: x\n2: \n",
       "1: x\n"},
      {"a last lone CR after NUL ends an empty line", std::string("x\0\r", 3),
       "1: x\n2: \n", "1: x\n"},
      {"two lone CRs", "\r\r", "1: \n2: \n", "1: \n"},
      {"only a lone CR", "\r", "1: \n", ""},
      {"a last lone CR after text ends that line", "x\r", "1: x\n"},
      {"a CR LF at the end ends one line", "x\r\r\n", "1: x\n2: \n"},
      {"no data", "", ""},
  };
  DynArray terms = array_init(sizeof(char *));
  const char *empty = "";
  array_append(&terms, &empty);
  for (const LineCase &c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("lines.c", c.bytes);
    FILE *stream = fopen(Path("lines.c").c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    std::string read_lines;
    int64_t number = 0;
    while (char *line = read_line(stream)) {
      AppendRow(&read_lines, line, strlen(line), ++number);
      free(line);
    }
    fclose(stream);
    EXPECT_EQ(read_lines, c.read_line_lines != nullptr
                              ? std::string(c.read_line_lines)
                              : c.lines)
        << "read_line()";
    const size_t count =
        static_cast<size_t>(std::count(c.lines.begin(), c.lines.end(), '\n'));
    const std::string expected = Describe(count, {int32_t(count)}, c.lines);
    for (const Way &way : kWays) {
      SCOPED_TRACE(way.name);
      EXPECT_EQ(Search(c.bytes, {""}, way.one_pass, way.widest), expected);
    }
    WordSet *set = word_set_make(terms);
    for (size_t block :
         {size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{64}}) {
      SCOPED_TRACE("file search in blocks of " + std::to_string(block));
      FileSearch *search = file_search_new(set, block, 0);
      std::string rows;
      // A line longer than the block comes in pieces.
      const FileSearchSink sink = {CollectLine, AddLongBegin, AddLongPiece,
                                   AddLongEnd, &rows};
      int64_t counts[1] = {0};
      int64_t matched = 0;
      int error = 0;
      EXPECT_EQ(file_search_run(search, Path("lines.c").c_str(), 1, counts,
                                &sink, &matched, &error),
                kFileSearched);
      EXPECT_EQ(rows, c.lines);
      EXPECT_EQ(counts[0], static_cast<int64_t>(count));
      EXPECT_EQ(matched, static_cast<int64_t>(count));
      file_search_free(search);
    }
    word_set_free(set);
  }
  array_release(terms);
}

// Random text over a small alphabet, so that short words match often and
// every line end and folding pair occurs, searched for 1 to 200 words cut
// from the text itself, of 1, 3, 5 or 7 to 12 bytes: the shortest word sets
// which positions the one pass looks at (every one, every other one, every
// fourth) and under which slots.
TEST_F(SearchBuffer, ManyRandomWordsMatchTheReference) {
  static const char kAlphabet[] = "aAbBcCdD__\n\n\r\0 @`[{";
  std::mt19937 random(16);
  std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
  for (size_t shortest : {1, 3, 5, 7}) {
    for (size_t word_count : {1, 2, 3, 10, 11, 12, 30, 100, 200}) {
      std::string content;
      for (size_t i = 0; i < 6000; ++i) {
        content += kAlphabet[pick(random)];
      }
      std::uniform_int_distribution<size_t> where(0, content.size() - 13);
      std::uniform_int_distribution<size_t> length(shortest, 12);
      std::vector<std::string> words;
      while (words.size() < word_count) {
        // A cut holding a NUL ends early, as the word would.
        std::string word =
            content.substr(where(random), length(random)).c_str();
        if (word.size() >= shortest) {
          words.push_back(word);
        }
      }
      SCOPED_TRACE(std::to_string(word_count) + " words of " +
                   std::to_string(shortest) + " bytes or more");
      ExpectAllWaysMatch(content, words);
    }
  }
}

// The nibble filter and the gram filter take 64 positions at a time and
// test the bytes after each: words few enough for the nibble filter, of
// five bytes or more (filed under four-byte slots, and for the gram
// filter) and of three and four (under pairs), at every offset of two
// blocks and at the very end of the data, on a line of their own, in a
// long line and after a line end of every kind.
TEST_F(SearchBuffer, NibbleFilterFindsWordsAtEveryOffset) {
  const std::vector<std::vector<std::string>> word_sets = {
      {"kfree", "vfree", "Mutex_lock", "spin_lock"},
      {"kfree", "free", "irq", "Mutex_lock", "lock"}};
  for (const std::vector<std::string> &words : word_sets) {
    for (size_t offset = 0; offset <= 130; ++offset) {
      SCOPED_TRACE(words[1] + ", offset " + std::to_string(offset));
      const std::string before(offset, 'k');
      ExpectAllWaysMatch(before + "kfree", words);
      ExpectAllWaysMatch(before + "xvfreex mutex_lock\r\nspin_lock irq\n",
                         words);
      ExpectAllWaysMatch(std::string(offset, '\n') + "KFREE\rvfree\nIRQ",
                         words);
    }
  }
}

// Whole words and the exact case, decided where a candidate is verified:
// occurrences with a word byte (ASCII letter, digit, '_') on either side,
// a first occurrence that fails before one that stands alone, even where
// they overlap, words that begin or end with other bytes, bytes from 0x80
// up and bytes that differ from letters in bit 5 only (no word bytes),
// every line end, and the empty word, which stands alone only where two
// bytes that are no word bytes meet or at a line end beside one.
TEST_F(SearchBuffer, WholeWordsAndCaseMatchTheReference) {
  const std::string c_text = kKernelLikeCode;
  const std::vector<Case> cases = {
      {"word bytes around",
       "kfree(p); free(q)\nfree_all freed\nFree FREE free1 _free\n"
       "1free free\nfree",
       {"free", "FREE", "Free", "kfree", "free_all", "fre", "ree"}},
      {"a failing occurrence before one that stands alone",
       "ba-a-a\nba-a-ab\na-a\nxa-a-ax a-a-a\naaa aa\n",
       {"a-a", "-a-", "a", "aa", "A-A"}},
      {"words that begin or end with other bytes",
       "x(y (y (\n->next a->b\n(x)\n  \n",
       {"(", "(y", "->", "y (", " ", "->next", "(x)"}},
      {"digits and the underscore are word bytes",
       "a1 a_ _a 1a\na\n_\n1_A\n",
       {"a", "1", "_", "A", "a1", "1_a"}},
      {"bytes from 0x80 up and bit-5 neighbours are no word bytes",
       "\xc4"
       "free\xe4 \xc4"
       "Free\n@free` [FREE{ free^\n\x7f"
       "free\x7f\n",
       {"free", "Free", "@free", "free^"}},
      {"every line end beside a word",
       std::string("free\rfree\r\nfree\0free\n\rFree", 26),
       {"free", "FREE"}},
      {"the empty word", "\n x\nx \na b\na  b\n(\nx(y\n_\nab cd\n\r\n", {""}},
      {"the empty word beside others", "x\n(\n-x-\nab\nx x\n", {"", "x", "X"}},
      {"kernel-like code",
       c_text,
       {"kmalloc", "KMALLOC", "lock", "spin_lock", "p", "a", "_a", "a_", "x",
        "NULL", "null", "return", "flags"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ExpectEveryMatchAgrees(c.content, c.words);
  }
}

// Random text of word bytes and other bytes in both cases, searched for 1
// to 100 words cut from it, in each of the four ways words can match: the
// one pass and the scans per word must give what the plain reading gives.
TEST_F(SearchBuffer, RandomWordsMatchTheReferenceInEveryWay) {
  static const char kAlphabet[] = "aAbB1_aAbB  -(\n\r\0@`";
  std::mt19937 random(24);
  std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
  for (size_t shortest : {1, 3, 5}) {
    for (size_t word_count : {1, 3, 12, 100}) {
      std::string content;
      for (size_t i = 0; i < 4000; ++i) {
        content += kAlphabet[pick(random)];
      }
      std::uniform_int_distribution<size_t> where(0, content.size() - 13);
      std::uniform_int_distribution<size_t> length(shortest, 8);
      std::vector<std::string> words;
      while (words.size() < word_count) {
        std::string word =
            content.substr(where(random), length(random)).c_str();
        if (word.size() >= shortest) {
          words.push_back(word);
        }
      }
      SCOPED_TRACE(std::to_string(word_count) + " words of " +
                   std::to_string(shortest) + " bytes or more");
      ExpectEveryMatchAgrees(content, words);
    }
  }
}

// The block-wise search of the file at `path` in blocks of `block` bytes,
// described as Describe() does.
std::string FileSearchOf(const std::string &path,
                         const std::vector<std::string> &words, WordMatch match,
                         size_t block) {
  DynArray terms = array_init(sizeof(char *));
  for (const std::string &word : words) {
    const char *text = word.c_str();
    array_append(&terms, &text);
  }
  WordSet *set = word_set_make_matching(terms, match);
  FileSearch *search = file_search_new(set, block, 0);
  std::string rows;
  const FileSearchSink sink = {CollectLine, AddLongBegin, AddLongPiece,
                               AddLongEnd, &rows};
  std::vector<int64_t> counts(words.size() + 1, 0);
  int64_t matched = 0;
  int error = 0;
  FileSearchResult result = file_search_run(
      search, path.c_str(), 1, counts.data(), &sink, &matched, &error);
  file_search_free(search);
  word_set_free(set);
  array_release(terms);
  if (result != kFileSearched) {
    return "not searched";
  }
  std::vector<int32_t> narrow(counts.begin(), counts.begin() + words.size());
  return Describe(static_cast<size_t>(matched), narrow, rows);
}

// Lines longer than a block are searched window by window; with whole
// words an occurrence at a window's edge is judged only where the bytes
// around it are in the window, and the overlap of the windows makes every
// occurrence and its neighbours lie whole in one. Blocks of every size
// from the smallest up put the edges everywhere.
TEST_F(SearchBuffer, WholeWordsAcrossTheWindowsOfLongLines) {
  static const char kAlphabet[] = "fFrRe_1 (fre";
  std::mt19937 random(31);
  std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
  std::string content;
  for (int line = 0; line < 6; ++line) {
    for (int i = 0; i < 150; ++i) {
      content += kAlphabet[pick(random)];
    }
    content += line % 2 == 0 ? "\n" : "\r\n";
  }
  content += "free" + std::string(40, 'e') + " free";
  WriteFile("long.c", content);
  const std::vector<std::vector<std::string>> word_sets = {
      {"free"}, {"fre", "e", "r"}, {"", "Fr"}, {"e_1", "(f", " "}};
  for (const std::vector<std::string> &words : word_sets) {
    for (const NamedMatch &match : kMatches) {
      SCOPED_TRACE(words[0] + ", " + match.name);
      const std::string expected =
          Reference(Path("long.c"), words, match.match);
      for (size_t block = 1; block <= 24; ++block) {
        SCOPED_TRACE("blocks of " + std::to_string(block));
        EXPECT_EQ(FileSearchOf(Path("long.c"), words, match.match, block),
                  expected);
      }
    }
  }
}

// ---- Spans ------------------------------------------------------------------

// A span written out: "word@start-end".
std::string SpanText(uint32_t word, uint64_t start, uint64_t end) {
  return std::to_string(word) + "@" + std::to_string(start) + "-" +
         std::to_string(end);
}

// Every occurrence of every word in `line`, tried at every byte: its bytes
// compared with the ASCII letters folded unless `match` matches the case,
// and with whole words no letter, digit or '_' right before or after it.
// In the order search_spans() gives: by start, end, word.
std::vector<std::string> RefSpans(const std::string &line,
                                  const std::vector<std::string> &words,
                                  WordMatch match) {
  auto fold = [&](unsigned char c) {
    return !match.match_case && c >= 'A' && c <= 'Z' ? c + 32 : c;
  };
  auto word_byte = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || c == '_';
  };
  struct Found {
    size_t start, end;
    uint32_t word;
  };
  std::vector<Found> found;
  for (uint32_t w = 0; w < words.size(); ++w) {
    const std::string &word = words[w];
    for (size_t at = 0; !word.empty() && at + word.size() <= line.size();
         ++at) {
      bool equal = true;
      for (size_t i = 0; i < word.size() && equal; ++i) {
        equal = fold(static_cast<unsigned char>(line[at + i])) ==
                fold(static_cast<unsigned char>(word[i]));
      }
      const size_t end = at + word.size();
      if (equal && match.whole_words &&
          ((at > 0 && word_byte(static_cast<unsigned char>(line[at - 1]))) ||
           (end < line.size() &&
            word_byte(static_cast<unsigned char>(line[end]))))) {
        equal = false;
      }
      if (equal) {
        found.push_back({at, end, w});
      }
    }
  }
  std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
    return a.start != b.start ? a.start < b.start
           : a.end != b.end   ? a.end < b.end
                              : a.word < b.word;
  });
  std::vector<std::string> texts;
  for (const Found &f : found) {
    texts.push_back(SpanText(f.word, f.start, f.end));
  }
  return texts;
}

// search_spans() over all of `line`, its set made to search as `way` says.
std::vector<std::string> SpansOf(const std::string &line,
                                 const std::vector<std::string> &words,
                                 WordMatch match, const Way &way) {
  DynArray terms = array_init(sizeof(char *));
  for (const std::string &word : words) {
    const char *text = word.c_str();
    array_append(&terms, &text);
  }
  WordSet *set = word_set_make_matching(terms, match);
  if (way.grams == 1) {
    word_set_make_grams(set);
  }
  word_set_use_ways(
      set, SearchWays{way.widest, way.one_pass, way.prints, way.grams != 0});
  std::vector<char> bytes(line.begin(), line.end());
  bytes.resize(line.size() + kSearchSpare, '\x7f');
  SpanList spans = span_list_init();
  search_spans(set, bytes.data(), line.size(), SearchEdges{0, 0}, 0,
               line.size(), 0, &spans);
  std::vector<std::string> texts;
  for (size_t i = 0; i < spans.count; ++i) {
    const MatchSpan &span = spans.items[i];
    texts.push_back(SpanText(span.word, span.start, span.end));
  }
  span_list_free(&spans);
  word_set_free(set);
  array_release(terms);
  return texts;
}

// The spans of a line are every occurrence the search counts, each once,
// whichever way the set searches: words inside each other, sharing
// starts, repeated, empty, with line ends, and random lines and words in
// every way of matching.
TEST(SearchSpans, EveryOccurrenceOnceInEveryWay) {
  struct Row {
    std::string line;
    std::vector<std::string> words;
  };
  std::vector<Row> rows = {
      {"kfree(free) FREE free_all", {"free", "kfree"}},
      {"aaaa", {"aa", "a", "aaa"}},
      {"abcabc", {"abc", "abc", "bca"}},
      {"x = y;", {"", "y", "\n", "x\r"}},
      {"spin_lock_irqsave spin_lock", {"spin_lock", "lock_irq", "_lock"}},
  };
  static const char kAlphabet[] = "aAbB1_ -(@`";
  std::mt19937 random(7);
  std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
  for (size_t round = 0; round < 12; ++round) {
    Row row;
    for (size_t i = 0; i < 300; ++i) {
      row.line += kAlphabet[pick(random)];
    }
    const size_t count = round < 4 ? 2 : round < 8 ? 9 : 60;
    while (row.words.size() < count) {
      row.words.push_back(row.line.substr(random() % 290, 1 + round % 6));
    }
    rows.push_back(row);
  }
  for (const Row &row : rows) {
    for (const NamedMatch &match : kMatches) {
      const std::vector<std::string> expected =
          RefSpans(row.line, row.words, match.match);
      for (const Way &way : kWays) {
        SCOPED_TRACE(row.line.substr(0, 20) + ", " +
                     std::to_string(row.words.size()) + " words, " +
                     match.name + ", " + way.name);
        EXPECT_EQ(SpansOf(row.line, row.words, match.match, way), expected);
      }
    }
  }
}

// What a FileSearch made with spans hands on, written out: each line's
// number, its text and its spans.
void AddSpans(std::string *out, const LinePiece &piece) {
  for (size_t i = 0; i < piece.span_count; ++i) {
    const MatchSpan &span = piece.spans[i];
    *out += " " + SpanText(span.word, span.start, span.end);
  }
}

void SpanLine(void *user, int64_t number, const LinePiece &line) {
  std::string *out = static_cast<std::string *>(user);
  *out += std::to_string(number) + ": " + std::string(line.bytes, line.length);
  AddSpans(out, line);
  *out += "\n";
}

void SpanLongBegin(void *user, int64_t number) {
  *static_cast<std::string *>(user) += std::to_string(number) + ": ";
}

// The pieces' text first, then their spans, which may end past the piece.
void SpanLongPiece(void *user, const LinePiece &piece) {
  std::string *out = static_cast<std::string *>(user);
  std::string spans;
  AddSpans(&spans, piece);
  *out += std::string(piece.bytes, piece.length) + "|" + spans + "|";
}

void SpanLongEnd(void *user) {
  *static_cast<std::string *>(user) += "\n";
}

// Lines longer than a piece, than a block and than a read of a long line
// again come in pieces whose spans are those of the whole line, wherever
// the pieces and blocks cut it: at every word, in every way of matching.
TEST_F(SearchBuffer, PiecesOfLongLinesCarryTheWholeLinesSpans) {
  std::string line;
  std::vector<size_t> cuts = {kLinePieceBytes, 2 * kLinePieceBytes, 64 << 10,
                              (64 << 10) + kLinePieceBytes};
  std::mt19937 random(5);
  while (line.size() < (70 << 10)) {
    line += random() % 7 == 0 ? " free " : random() % 5 == 0 ? "freed" : "x";
    for (size_t cut : cuts) {
      if (line.size() + 3 == cut) {
        line += "free";  // across the cut
      }
    }
  }
  const std::string content = "free\n" + line + "\r\nfree" + line.substr(9);
  WriteFile("long.c", content);
  const std::vector<std::string> words = {"free", "e", "ree "};
  for (const NamedMatch &match : kMatches) {
    // The spans of each whole line, as the reference gives them.
    std::string expected;
    int64_t number = 0;
    for (const std::string &whole :
         {std::string("free"), line, "free" + line.substr(9)}) {
      ++number;
      expected += std::to_string(number) + ": ";
      std::string spans;
      for (const std::string &span : RefSpans(whole, words, match.match)) {
        spans += " " + span;
      }
      expected += whole + spans + "\n";
    }
    for (size_t block : {size_t{5}, size_t{4096}, size_t{1} << 20}) {
      SCOPED_TRACE(std::string(match.name) + ", blocks of " +
                   std::to_string(block));
      DynArray terms = array_init(sizeof(char *));
      for (const std::string &word : words) {
        const char *text = word.c_str();
        array_append(&terms, &text);
      }
      WordSet *set = word_set_make_matching(terms, match.match);
      FileSearch *search = file_search_new(set, block, 1);
      std::string got;
      const FileSearchSink sink = {SpanLine, SpanLongBegin, SpanLongPiece,
                                   SpanLongEnd, &got};
      int64_t counts[3] = {};
      int64_t matched = 0;
      int error = 0;
      ASSERT_EQ(file_search_run(search, Path("long.c").c_str(), 1, counts,
                                &sink, &matched, &error),
                kFileSearched);
      // The pieces put together: their texts, then all their spans.
      std::string joined;
      size_t at = 0;
      while (at < got.size()) {
        const size_t end = got.find('\n', at);
        std::string row = got.substr(at, end - at);
        at = end + 1;
        if (row.find('|') == std::string::npos) {
          joined += row + "\n";
          continue;
        }
        const size_t colon = row.find(": ");
        std::string text = row.substr(0, colon + 2), spans;
        for (size_t p = colon + 2; p < row.size();) {
          const size_t bar = row.find('|', p);
          const size_t next = row.find('|', bar + 1);
          text += row.substr(p, bar - p);
          spans += row.substr(bar + 1, next - bar - 1);
          p = next + 1;
        }
        joined += text + spans + "\n";
      }
      EXPECT_EQ(FirstDifference(joined, expected), "");
      file_search_free(search);
      word_set_free(set);
      array_release(terms);
    }
  }
}

// The choice between the two ways: a few words are searched one by one,
// more in one pass; a set where no word can match has no index.
TEST(WordSetMake, ChoosesOnePassForManyWords) {
  struct Row {
    std::vector<std::string> words;
    std::string expected;  // "one pass" or "per word"; "no index" when so
  };
  std::vector<std::string> many;
  for (int i = 0; i < 11; ++i) {
    many.push_back("word" + std::to_string(i));
  }
  std::vector<std::string> many_unsearchable(many.size(), "\n");
  const std::string nibbles =
      search_scans_look_up() != 0 ? "one pass" : "per word";
  const Row rows[] = {
      {{"kmalloc"}, "per word"},
      {{"a", "b", "c", "d", "e", "f"}, "per word"},
      {{"a", "b", "c", "d", "e", "f", "g"}, "one pass"},
      {{"kfree", "vfree"}, "per word"},
      // Few enough for the nibble filter, where the scans can run it.
      {{"kfree", "vfree", "kzfree"}, nibbles},
      {{"kfree", "vfree", "kzfree", "mfree"}, nibbles},
      {{"kfree", "vfree", "kzfree", "mfree", "xfree", "yfree"}, nibbles},
      {{"kfree", "vfree", "kzfree", "mfree", "xfree", "yfree", "zfree"},
       "one pass"},
      {many, "one pass"},
      {{"kmalloc", "vmalloc"}, "per word"},
      {{"kmalloc", "vmalloc", "kzalloc"}, nibbles},
      {{"kmalloc", "vmalloc", "kzalloc", "kcalloc"}, "one pass"},
      {many_unsearchable, "no index"},
      {{}, "no index"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::to_string(row.words.size()) + " words");
    DynArray terms = array_init(sizeof(char *));
    for (const std::string &word : row.words) {
      const char *text = word.c_str();
      array_append(&terms, &text);
    }
    WordSet *set = word_set_make(terms);
    int has_index = 0;
    const SearchWays ways = word_set_ways(set, &has_index);
    std::string got = has_index == 0  ? "no index"
                      : ways.one_pass ? "one pass"
                                      : "per word";
    EXPECT_EQ(got, row.expected);
    word_set_free(set);
    array_release(terms);
  }
}

// The gram filter: a set takes it of its own accord only where the one pass
// would use the step filter, and any set whose words can all be filed for
// it takes it on request, unless a word is empty or too short for a
// four-byte slot. Where the processor or the build lacks it, no set has it.
TEST(WordSetMake, FilesLongWordsForTheGramFilter) {
  auto words_of = [](size_t count, const std::string &prefix) {
    std::vector<std::string> words;
    for (size_t i = 0; i < count; ++i) {
      words.push_back(prefix + std::to_string(i));
    }
    return words;
  };
  auto make = [](const std::vector<std::string> &words, DynArray *terms) {
    *terms = array_init(sizeof(char *));
    for (const std::string &word : words) {
      const char *text = word.c_str();
      array_append(terms, &text);
    }
    return word_set_make(*terms);
  };
  // Whether the gram filter can be had at all, asked of a set that suits it.
  DynArray terms;
  WordSet *probe = make(words_of(60, "spin_lock_"), &terms);
  const int available = word_set_make_grams(probe);
  word_set_free(probe);
  array_release(terms);
  struct Row {
    std::vector<std::string> words;
    int made;       // whether word_set_make() files them for it
    int on_demand;  // whether word_set_make_grams() then does
  };
  std::vector<std::string> with_short = words_of(60, "spin_lock_");
  with_short.push_back("lock");
  std::vector<std::string> with_empty = words_of(60, "spin_lock_");
  with_empty.push_back("");
  const Row rows[] = {
      {words_of(60, "spin_lock_"), available, available},
      {words_of(10, "spin_lock_"), 0, available},  // the nibble filter's
      {{"kmalloc"}, 0, available},
      {with_short, 0, 0},
      {with_empty, 0, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::to_string(row.words.size()) + " words, the last " +
                 row.words.back());
    WordSet *set = make(row.words, &terms);
    EXPECT_EQ(word_set_has_grams(set), row.made);
    EXPECT_EQ(word_set_make_grams(set), row.on_demand);
    word_set_free(set);
    array_release(terms);
  }
}

}  // namespace
