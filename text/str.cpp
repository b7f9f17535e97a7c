// SPDX-License-Identifier: MIT
#include "text/str.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/alloc.h"

// The count in slot 0 of a list is an intptr_t stored in a pointer-wide
// slot; it is moved in and out with memcpy so the block is never read
// through an lvalue of the wrong type.
static_assert(sizeof(intptr_t) <= sizeof(char *),
              "the list count must fit in one pointer-wide slot");

// Lengths and counts are reported as int32_t. Anything larger saturates
// instead of wrapping into a negative number.
static int32_t clamp_length(size_t length) {
  return length > static_cast<size_t>(INT32_MAX) ? INT32_MAX
                                                 : static_cast<int32_t>(length);
}

// Returns a new owned string holding the `length` bytes at `bytes`.
static char *copy_bytes(const char *bytes, size_t length) {
  char *copy =
      static_cast<char *>(platform_xmalloc(platform_size_add(length, 1)));
  memcpy(copy, bytes, length);
  copy[length] = '\0';
  return copy;
}

// Counts the leftmost, non-overlapping occurrences of the non-empty
// `pattern` in `text`. strstr() finds the leftmost occurrence from a
// position and stops at the terminator, so stepping on behind each match
// gives exactly the scan that the copying passes repeat.
static size_t count_occurrences(const char *text, const char *pattern,
                                size_t pattern_length) {
  size_t count = 0;
  for (const char *at = strstr(text, pattern); at != nullptr;
       at = strstr(at + pattern_length, pattern)) {
    ++count;
  }
  return count;
}

// Allocates a list block for `count` strings, stores the count in slot 0
// and returns the handle (slot 1).
static StringList new_list_block(size_t count) {
  const size_t slots = platform_size_add(count, 1);
  char **block = static_cast<char **>(
      platform_xmalloc(platform_size_mul(slots, sizeof(char *))));
  const intptr_t stored = static_cast<intptr_t>(count);
  memcpy(static_cast<void *>(block), &stored, sizeof stored);
  return block + 1;
}

// Reads the full count from the slot before element 0.
static size_t stored_count(StringList list) {
  intptr_t stored = 0;
  memcpy(&stored, static_cast<const void *>(list - 1), sizeof stored);
  return static_cast<size_t>(stored);
}

int str_is_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Folds a to z onto A to Z; every other byte stays as it is.
static inline unsigned char fold_upper(unsigned char c) {
  return static_cast<unsigned>(c - 'a') < 26u
             ? static_cast<unsigned char>(c - 32)
             : c;
}

// ---- Owned strings ----------------------------------------------------------

int32_t str_dup(char **dest, const char *source) {
  const size_t length = strlen(source);
  *dest = copy_bytes(source, length);
  return clamp_length(length);
}

char **str_append(char **dest, const char *tail) {
  const size_t old_length = strlen(*dest);
  const size_t tail_length = strlen(tail);
  char *joined = static_cast<char *>(platform_xmalloc(
      platform_size_add(platform_size_add(old_length, tail_length), 1)));
  memcpy(joined, *dest, old_length);
  // `tail` may point into the old block, so it is copied before that block
  // is freed.
  memcpy(joined + old_length, tail, tail_length);
  joined[old_length + tail_length] = '\0';
  free(*dest);
  *dest = joined;
  return dest;
}

char *str_replace_all(const char *text, const char *pattern,
                      const char *replacement) {
  if (pattern[0] == '\0') {
    return const_cast<char *>(text);
  }
  const size_t text_length = strlen(text);
  const size_t pattern_length = strlen(pattern);
  const size_t replacement_length = strlen(replacement);
  const size_t count = count_occurrences(text, pattern, pattern_length);
  // The occurrences do not overlap, so count * pattern_length never exceeds
  // text_length; only the grown part needs checking.
  const size_t kept = text_length - count * pattern_length;
  const size_t length =
      platform_size_add(kept, platform_size_mul(count, replacement_length));
  char *result =
      static_cast<char *>(platform_xmalloc(platform_size_add(length, 1)));

  char *out = result;
  const char *from = text;
  for (const char *at = strstr(text, pattern); at != nullptr;
       at = strstr(from, pattern)) {
    memcpy(out, from, static_cast<size_t>(at - from));
    out += at - from;
    memcpy(out, replacement, replacement_length);
    out += replacement_length;
    from = at + pattern_length;
  }
  const size_t rest = text_length - static_cast<size_t>(from - text);
  memcpy(out, from, rest);
  out[rest] = '\0';
  return result;
}

char *str_replace_all_free(char *text, const char *pattern,
                           const char *replacement) {
  char *result = str_replace_all(text, pattern, replacement);
  if (result != text) {
    free(text);
  }
  return result;
}

int32_t str_assign(char **dest, const char *source) {
  const size_t length = strlen(source);
  // The copy comes first: `source` may be the old string or lie inside it.
  char *copy = copy_bytes(source, length);
  free(*dest);
  *dest = copy;
  return clamp_length(length);
}

const char *str_find_nocase(const char *haystack, const char *needle) {
  const auto *pat = reinterpret_cast<const unsigned char *>(needle);
  if (pat[0] == '\0') {
    return haystack;
  }
  // Start positions are filtered on the needle's first byte alone. For a
  // letter, `byte | 0x20` equals its lower-case form exactly when the byte
  // is that letter in either case (no other byte maps there), so one OR and
  // one compare per byte do the folding. On lines of source text this plain
  // loop beats memchr()-based skipping, whose per-call cost dominates.
  const unsigned char first = fold_upper(pat[0]);
  const bool letter = static_cast<unsigned>(first - 'A') < 26u;
  const unsigned char mask = letter ? 0x20 : 0;
  const unsigned char want = letter ? first | 0x20 : first;
  for (const auto *at = reinterpret_cast<const unsigned char *>(haystack);
       *at != '\0'; ++at) {
    if ((*at | mask) != want) {
      continue;
    }
    // The haystack's terminator never equals a needle byte, so the compare
    // stops there at the latest and never reads past it.
    size_t i = 1;
    while (pat[i] != '\0' && fold_upper(at[i]) == fold_upper(pat[i])) {
      ++i;
    }
    if (pat[i] == '\0') {
      return reinterpret_cast<const char *>(at);
    }
  }
  return nullptr;
}

// ---- String lists -----------------------------------------------------------

StringList list_split(const char *separator, const char *text) {
  if (separator[0] == '\0') {
    StringList list = new_list_block(1);
    list[0] = copy_bytes(text, strlen(text));
    return list;
  }
  const size_t separator_length = strlen(separator);
  const size_t pieces = platform_size_add(
      count_occurrences(text, separator, separator_length), 1);
  StringList list = new_list_block(pieces);

  size_t index = 0;
  const char *from = text;
  for (const char *at = strstr(text, separator); at != nullptr;
       at = strstr(from, separator)) {
    list[index++] = copy_bytes(from, static_cast<size_t>(at - from));
    from = at + separator_length;
  }
  list[index] = copy_bytes(from, strlen(from));
  return list;
}

StringList list_split_words(const char *text) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(text);
  size_t words = 0;
  bool in_word = false;
  for (const unsigned char *p = bytes; *p != '\0'; ++p) {
    const bool word_byte = !str_is_space(static_cast<char>(*p));
    if (word_byte && !in_word) {
      ++words;
    }
    in_word = word_byte;
  }

  StringList list = new_list_block(words);
  size_t index = 0;
  const unsigned char *p = bytes;
  while (index < words) {
    while (str_is_space(static_cast<char>(*p))) {
      ++p;
    }
    const unsigned char *start = p;
    while (*p != '\0' && !str_is_space(static_cast<char>(*p))) {
      ++p;
    }
    list[index++] = copy_bytes(reinterpret_cast<const char *>(start),
                               static_cast<size_t>(p - start));
  }
  return list;
}

int32_t list_count(StringList list) {
  return clamp_length(stored_count(list));
}

void list_free(StringList list) {
  for (size_t i = stored_count(list); i > 0; --i) {
    free(list[i - 1]);
  }
  list_free_block(list);
}

void list_free_block(StringList list) {
  free(static_cast<void *>(list - 1));
}
