// SPDX-License-Identifier: MIT
// Checks the string functions against naive models on arbitrary bytes. The
// input is cut at its first two NUL bytes into a text, a pattern and a
// replacement (missing pieces are empty). Then:
// - list_split() at the pattern, and at ",", equals a split that tries every
//   position in turn, leftmost first, without overlaps;
// - list_split_words() equals a byte-by-byte split at the six white-space
//   bytes;
// - str_replace_all() and str_replace_all_free() equal a replacement built
//   the same naive way, and an empty pattern gives the text pointer itself;
// - str_find_nocase() of the pattern in the text, and of the text in the
//   pattern, equals a search that compares every position with the 26
//   ASCII letters folded;
// - str_dup(), str_assign() and str_append() (also of a string to itself)
//   give the texts they should.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "text/str.h"

namespace {

using Pieces = std::vector<std::string>;

bool OccursAt(const std::string &text, size_t at, const std::string &pattern) {
  return text.compare(at, pattern.size(), pattern) == 0;
}

Pieces ModelSplit(const std::string &separator, const std::string &text) {
  Pieces pieces;
  std::string piece;
  size_t at = 0;
  while (at < text.size()) {
    if (!separator.empty() && OccursAt(text, at, separator)) {
      pieces.push_back(piece);
      piece.clear();
      at += separator.size();
    } else {
      piece += text[at++];
    }
  }
  pieces.push_back(piece);
  return pieces;
}

Pieces ModelWords(const std::string &text) {
  Pieces words;
  std::string word;
  for (char c : text) {
    if (IsWhite(c)) {
      if (!word.empty()) {
        words.push_back(word);
      }
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) {
    words.push_back(word);
  }
  return words;
}

std::string ModelReplace(const std::string &text, const std::string &pattern,
                         const std::string &replacement) {
  if (pattern.empty()) {
    return text;
  }
  std::string result;
  size_t at = 0;
  while (at < text.size()) {
    if (OccursAt(text, at, pattern)) {
      result += replacement;
      at += pattern.size();
    } else {
      result += text[at++];
    }
  }
  return result;
}

// The offset of the first case-folded occurrence, or -1.
long ModelFind(const std::string &haystack, const std::string &needle) {
  if (needle.empty()) {
    return 0;
  }
  for (size_t at = 0; at + needle.size() <= haystack.size(); ++at) {
    size_t i = 0;
    while (i < needle.size() && Fold(haystack[at + i]) == Fold(needle[i])) {
      ++i;
    }
    if (i == needle.size()) {
      return static_cast<long>(at);
    }
  }
  return -1;
}

// Returns the strings of `list` and frees it.
Pieces TakeList(StringList list) {
  Pieces pieces;
  for (int32_t i = 0; i < list_count(list); ++i) {
    pieces.emplace_back(list[i]);
  }
  list_free(list);
  return pieces;
}

long Offset(const char *found, const char *haystack) {
  return found == nullptr ? -1 : static_cast<long>(found - haystack);
}

void CheckReplace(const std::string &text, const std::string &pattern,
                  const std::string &replacement) {
  const std::string expected = ModelReplace(text, pattern, replacement);
  char *replaced =
      str_replace_all(text.c_str(), pattern.c_str(), replacement.c_str());
  Check(replaced == expected, "str_replace_all differs from the model");
  if (pattern.empty()) {
    Check(replaced == text.c_str(), "empty pattern did not give the text");
  } else {
    Check(replaced != text.c_str(), "a result that is the text itself");
    free(replaced);
  }

  char *owned;
  str_dup(&owned, text.c_str());
  char *freed =
      str_replace_all_free(owned, pattern.c_str(), replacement.c_str());
  Check(freed == expected, "str_replace_all_free differs from the model");
  free(freed);
}

void CheckOwnedStrings(const std::string &text, const std::string &tail) {
  char *owned;
  Check(str_dup(&owned, text.c_str()) == static_cast<int32_t>(text.size()),
        "str_dup length");
  Check(owned == text, "str_dup text");
  str_append(&owned, tail.c_str());
  Check(owned == text + tail, "str_append text");
  // The tail may be the string itself, or lie inside it.
  str_append(&owned, owned + text.size());
  Check(owned == text + tail + tail, "str_append of its own tail");
  str_append(&owned, owned);
  Check(owned == text + tail + tail + text + tail + tail,
        "str_append to itself");
  // str_assign() of a tail of the variable's own string.
  const std::string whole = text + tail + tail + text + tail + tail;
  const size_t keep = text.size() / 2;
  Check(str_assign(&owned, owned + keep) ==
            static_cast<int32_t>(whole.size() - keep),
        "str_assign length");
  Check(owned == whole.substr(keep), "str_assign of its own tail");
  free(owned);

  char *empty = nullptr;
  str_assign(&empty, tail.c_str());
  Check(empty == tail, "str_assign to null");
  free(empty);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string input(reinterpret_cast<const char *>(data), size);
  const size_t first = input.find('\0');
  const size_t second =
      first == std::string::npos ? first : input.find('\0', first + 1);
  const std::string text = input.substr(0, first);
  const std::string pattern = first == std::string::npos
                                  ? ""
                                  : input.substr(first + 1, second - first - 1);
  const std::string replacement =
      second == std::string::npos ? "" : input.substr(second + 1);
  // The replacement may hold further NUL bytes; C strings end at the first.
  const std::string replacement_text = replacement.c_str();

  Check(TakeList(list_split(pattern.c_str(), text.c_str())) ==
            ModelSplit(pattern, text),
        "list_split differs from the model");
  Check(TakeList(list_split(",", text.c_str())) == ModelSplit(",", text),
        "list_split at a comma differs from the model");
  Check(TakeList(list_split_words(text.c_str())) == ModelWords(text),
        "list_split_words differs from the model");

  CheckReplace(text, pattern, replacement_text);
  CheckReplace(text, "<", "&lt;");

  Check(Offset(str_find_nocase(text.c_str(), pattern.c_str()), text.c_str()) ==
            ModelFind(text, pattern),
        "str_find_nocase differs from the model");
  Check(Offset(str_find_nocase(pattern.c_str(), text.c_str()),
               pattern.c_str()) == ModelFind(pattern, text),
        "str_find_nocase (swapped) differs from the model");

  CheckOwnedStrings(text, pattern);

  for (int c = 0; c < 256; ++c) {
    const char byte = static_cast<char>(c);
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : byte;
    Check(char_fold_lower(byte) == lower, "char_fold_lower");
  }
  return 0;
}
