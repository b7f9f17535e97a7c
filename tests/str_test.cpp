// SPDX-License-Identifier: MIT
#include "text/str.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Returns the strings of `list` in order and frees the list.
std::vector<std::string> TakeList(StringList list) {
  std::vector<std::string> pieces;
  for (int32_t i = 0; i < list_count(list); ++i) {
    pieces.push_back(list[i]);
  }
  list_free(list);
  return pieces;
}

// Returns an owned copy of `text` in a block of exactly its size, so the
// sanitizer build catches any read past the terminator.
char *Owned(const char *text) {
  char *copy = nullptr;
  str_dup(&copy, text);
  return copy;
}

// ---- list_split ---------------------------------------------------------

TEST(ListSplit, KeepsEmptyPiecesAndMatchesLeftmostFirst) {
  struct Case {
    const char *separator;
    const char *text;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {",", "a,,b", {"a", "", "b"}},
      {",", "", {""}},
      {",", ",x,", {"", "x", ""}},
      {"aa", "aaa", {"", "a"}},
      {"aa", "aaaa", {"", "", ""}},
      {"", "a,b", {"a,b"}},
      {"", "", {""}},
      {",", "no separator", {"no separator"}},
      {", ", "a, b,c, ", {"a", "b,c", ""}},
      {"ab", "xa", {"xa"}},  // a partial separator at the very end
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("separator '") + c.separator + "' text '" +
                 c.text + "'");
    char *text = Owned(c.text);
    EXPECT_EQ(TakeList(list_split(c.separator, text)), c.pieces);
    free(text);
  }
}

TEST(ListSplit, TakesTheSeparatorFirst) {
  // With the arguments swapped this would split "," at "a,b" (one piece).
  EXPECT_EQ(TakeList(list_split(",", "a,b")),
            (std::vector<std::string>{"a", "b"}));
}

TEST(ListSplit, CountLiesInTheSlotBeforeElementZero) {
  StringList list = list_split(",", "a,b,c");
  intptr_t stored = 0;
  memcpy(&stored, static_cast<const void *>(list - 1), sizeof stored);
  EXPECT_EQ(stored, 3);
  EXPECT_EQ(list_count(list), 3);
  list_free(list);
}

TEST(ListFreeBlock, LeavesTheStringsToTheirNewHolder) {
  StringList list = list_split(",", "left,right");
  std::vector<char *> taken(list, list + list_count(list));
  list_free_block(list);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_STREQ(taken[0], "left");
  EXPECT_STREQ(taken[1], "right");
  for (char *s : taken) {
    free(s);
  }
}

// ---- list_split_words -----------------------------------------------------

TEST(ListSplitWords, SplitsOnTheSixWhiteSpaceBytesOnly) {
  struct Case {
    const char *name;
    std::string text;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"mixed white space", "  one\ttwo \r\n three  ", {"one", "two", "three"}},
      {"empty", "", {}},
      {"blank", " \t\n\v\f\r ", {}},
      {"single word", "word", {"word"}},
      {"vertical tab and form feed", "a\vb\fc", {"a", "b", "c"}},
      // Byte 8 and byte 14 border the range 9..13; 0xA0 is no white space.
      {"neighbours of the range",
       "a\bb\x0e"
       "c\xa0"
       "d",
       {"a\bb\x0e"
        "c\xa0"
        "d"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    char *text = Owned(c.text.c_str());
    EXPECT_EQ(TakeList(list_split_words(text)), c.words);
    free(text);
  }
}

TEST(ListSplitWords, EmptyListHasCountZeroAndFreesCleanly) {
  StringList list = list_split_words("   ");
  EXPECT_EQ(list_count(list), 0);
  list_free(list);  // must touch no string slot: there is none
}

// ---- str_replace_all ----------------------------------------------------

TEST(StrReplaceAll, ReplacesLeftmostNonOverlappingOccurrences) {
  struct Case {
    const char *text;
    const char *pattern;
    const char *replacement;
    std::string result;
  };
  const Case cases[] = {
      {"a<b<", "<", "&lt;", "a&lt;b&lt;"},
      {"aaa", "aa", "b", "ba"},
      {"aa", "a", "aa", "aaaa"},  // the replacement is never rescanned
      {"", "<", "&lt;", ""},
      {"abc", "abc", "", ""},
      {"xyz", "<", "&lt;", "xyz"},
      {"ab", "abc", "Z", "ab"},  // a partial pattern at the very end
      {"<<", "<", "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.pattern + " / " +
                 c.replacement);
    char *text = Owned(c.text);
    char *result = str_replace_all(text, c.pattern, c.replacement);
    ASSERT_NE(result, text);
    EXPECT_EQ(std::string(result), c.result);
    EXPECT_STREQ(text, c.text);  // the text is not changed
    free(result);
    free(text);
  }
}

TEST(StrReplaceAll, EmptyPatternReturnsTheTextPointerItself) {
  char *text = Owned("a<b");
  EXPECT_EQ(str_replace_all(text, "", "x"), text);
  free(text);
  const char *empty = "";
  EXPECT_EQ(str_replace_all(empty, "", "x"), empty);
}

TEST(StrReplaceAllFree, ReplacesAndTakesOverTheText) {
  char *result = str_replace_all_free(Owned("a<b<"), "<", "&lt;");
  EXPECT_STREQ(result, "a&lt;b&lt;");
  free(result);
}

TEST(StrReplaceAllFree, EmptyPatternKeepsTheStringValid) {
  char *text = Owned("kept");
  char *result = str_replace_all_free(text, "", "x");
  EXPECT_EQ(result, text);
  EXPECT_STREQ(result, "kept");
  free(result);
}

// ---- str_dup, str_append, str_assign -------------------------------------

TEST(StrDup, CopiesAndReturnsTheLength) {
  const char source[] = "hello";
  char *copy = nullptr;
  EXPECT_EQ(str_dup(&copy, source), 5);
  EXPECT_NE(copy, source);
  EXPECT_STREQ(copy, "hello");
  free(copy);
}

TEST(StrAppend, AppendsAStringToItself) {
  char *text = Owned("abc");
  char **result = str_append(&text, text);
  EXPECT_EQ(result, &text);
  EXPECT_STREQ(text, "abcabc");
  str_append(&text, text + 4);  // a tail inside the old string
  EXPECT_STREQ(text, "abcabcbc");
  str_append(&text, "");
  EXPECT_STREQ(text, "abcabcbc");
  free(text);
}

TEST(StrAssign, CopiesBeforeFreeingTheOldString) {
  struct Case {
    const char *name;
    const char *start;  // null: the variable starts out null
    int tail_offset;    // -1: assign an unrelated literal "new"
    std::string result;
  };
  const Case cases[] = {
      {"onto null", nullptr, -1, "new"},
      {"unrelated source", "old", -1, "new"},
      {"its own string", "self", 0, "self"},
      {"a tail of itself", "prefix-tail", 7, "tail"},
      {"its own terminator", "abc", 3, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    char *variable = c.start == nullptr ? nullptr : Owned(c.start);
    const char *source = c.tail_offset < 0 ? "new" : variable + c.tail_offset;
    const int32_t length = str_assign(&variable, source);
    EXPECT_EQ(length, static_cast<int32_t>(c.result.size()));
    ASSERT_NE(variable, nullptr);
    EXPECT_EQ(std::string(variable), c.result);
    free(variable);
  }
}

// ---- char_fold_lower and str_find_nocase ----------------------------------

TEST(StrIsSpace, CountsTheSixWhiteSpaceBytesOnly) {
  struct Case {
    int first;  // the range of bytes first to last
    int last;
    bool space;  // whether every byte of it is white space
  };
  const Case cases[] = {
      {0, 8, false},  {9, 13, true},    {14, 31, false},
      {32, 32, true}, {33, 127, false}, {128, 255, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.first);
    std::vector<int> wrong;  // the bytes of the range that are answered wrong
    for (int byte = c.first; byte <= c.last; ++byte) {
      if ((str_is_space(static_cast<char>(byte)) != 0) != c.space) {
        wrong.push_back(byte);
      }
    }
    EXPECT_EQ(wrong, std::vector<int>{});
  }
}

TEST(CharFoldLower, FoldsOnlyTheAsciiCapitals) {
  struct Case {
    int in;
    int out;
  };
  const Case cases[] = {
      {'A', 'a'}, {'Z', 'z'}, {64, 64},   {91, 91},   {'a', 'a'},
      {'z', 'z'}, {196, 196}, {228, 228}, {'0', '0'}, {0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(
        static_cast<unsigned char>(char_fold_lower(static_cast<char>(c.in))),
        c.out);
  }
}

TEST(StrFindNocase, FindsTheFirstPlaceWithAsciiCaseIgnored) {
  struct Case {
    std::string haystack;
    std::string needle;
    int position;  // -1: not found
  };
  const Case cases[] = {
      {"a foo b", "FOO", 2},
      {"a Foo b", "FOO", 2},
      {"a FOO b", "foo", 2},
      {"fo Fo fOO", "foo", 6},  // earlier partial matches in both cases
      {"FfOo", "foo", 1},       // first byte in the other case comes first
      {"abc", "", 0},
      {"", "", 0},
      {"", "a", -1},
      {"ab", "abc", -1},
      {"xab", "AB", 1},
      {"abc fo", "foo", -1},  // a partial match at the very end
      {"\xc4", "\xe4", -1},   // 196 and 228 differ only in case outside ASCII
      {"\xe4", "\xe4", 0},
      {"x[y", "{", -1},  // '[' and '{' are 32 apart but are no letters
      {"@", "`", -1},
      {"a.b", ".B", 1},  // a first byte that is no letter
      {"aaaab", "AAB", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("'" + c.haystack + "' in '" + c.needle + "'");
    char *haystack = Owned(c.haystack.c_str());
    char *needle = Owned(c.needle.c_str());
    const char *found = str_find_nocase(haystack, needle);
    EXPECT_EQ(found == nullptr ? -1 : static_cast<int>(found - haystack),
              c.position);
    free(needle);
    free(haystack);
  }
}

// Checks the search against its plain definition for every pair of texts of
// up to three bytes over an alphabet that mixes letter case, the neighbours
// '@' and '`' (which differ by 32 but are no letters) and two high bytes.
TEST(StrFindNocase, AgreesWithThePlainDefinition) {
  const char alphabet[] = {'a', 'A', 'b', '@', '`', '\xc4', '\xe4'};
  std::vector<std::string> texts = {""};
  for (size_t from = 0; texts[from].size() < 3; ++from) {
    for (char ch : alphabet) {
      texts.push_back(texts[from] + ch);
    }
  }
  auto fold = [](unsigned char ch) {
    return ch >= 'a' && ch <= 'z' ? ch - 32 : ch;
  };
  auto plain = [&fold](const std::string &hay, const std::string &pat) {
    for (size_t start = 0; start + pat.size() <= hay.size(); ++start) {
      size_t i = 0;
      while (i < pat.size() && fold(hay[start + i]) == fold(pat[i])) {
        ++i;
      }
      if (i == pat.size()) {
        return static_cast<long>(start);
      }
    }
    return -1L;
  };
  std::vector<std::string> mismatches;
  for (const std::string &hay : texts) {
    for (const std::string &pat : texts) {
      const char *found = str_find_nocase(hay.c_str(), pat.c_str());
      const long got = found == nullptr ? -1L : found - hay.c_str();
      if (got != plain(hay, pat) && mismatches.size() < 10) {
        mismatches.push_back("'" + pat + "' in '" + hay + "'");
      }
    }
  }
  EXPECT_EQ(mismatches, std::vector<std::string>{});
}

}  // namespace
