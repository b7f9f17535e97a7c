// SPDX-License-Identifier: MIT
// Owned strings and string lists. An owned string is a NUL-terminated byte
// string in a heap block of its own from malloc(), exactly one byte longer
// than its text; whoever holds the pointer frees it with free(). Text is
// bytes: no character set is assumed, and case folding touches the 26 ASCII
// letters only. Every result is measured in a first pass and then built in
// one allocation of exactly its size. Every size is computed with overflow
// checks; lengths and counts are reported as int32_t and saturate at
// INT32_MAX for larger texts instead of turning negative. None of these
// functions can fail: out of memory ends the process (platform/alloc.h).
//
// A StringList is one heap block of n + 1 pointer-wide slots: the count n in
// slot 0, the n owned strings after it. The handle is the address of slot 1,
// so list[i] is element i and the count lies just before element 0. There is
// no terminating null slot. The count is stored as an intptr_t.
#ifndef SRCSEARCH_TEXT_STR_H_
#define SRCSEARCH_TEXT_STR_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef char **StringList;

// ---- Owned strings ---------------------------------------------------------

// Stores a new owned copy of `source` in `*dest` and returns its length.
// Whatever `*dest` held before is overwritten, not freed.
int32_t str_dup(char **dest, const char *source);

// Replaces the owned string in `*dest` (never null) by a new one holding its
// text followed by `tail`, frees the old block and returns `dest`. `tail`
// may lie inside the old string, or be it: it is copied before the old block
// goes. O(old length + tail length), one allocation.
char **str_append(char **dest, const char *tail);

// Returns a new owned string: `text` with every occurrence of `pattern`
// replaced by `replacement`, scanning left to right without overlaps and
// never rescanning a replacement. With an empty pattern the result is `text`
// itself, not a copy, and nothing is allocated. `text` is not changed.
// Occurrences are matched byte for byte, without case folding. The caller
// frees a result that differs from `text`. O(text length), one allocation.
char *str_replace_all(const char *text, const char *pattern,
                      const char *replacement);

// Like str_replace_all(), then frees the owned `text`; with an empty pattern
// `text` itself comes back unfreed. Either way the caller owns the result.
char *str_replace_all_free(char *text, const char *pattern,
                           const char *replacement);

// Stores a new owned copy of `source` in `*dest`, then frees the string that
// `*dest` held (null is allowed), and returns the length. `source` may be
// that old string or lie inside it.
int32_t str_assign(char **dest, const char *source);

// Returns nonzero for the white-space bytes, exactly tab, LF, VT, FF, CR
// (9 to 13) and space (32), and 0 for every other byte: bytes from 128 up
// never count, whatever the C locale says.
int str_is_space(char c);

// Returns `c` + 32 for 'A' to 'Z' (65 to 90) and every other byte unchanged,
// the bytes 128 to 255 included. Never depends on the C locale. Inline, so
// that the library exports no name this plain.
static inline char char_fold_lower(char c) {
  return c >= 'A' && c <= 'Z' ? (char)(c + 32) : c;
}

// Returns the first place in `haystack` where `needle` occurs with the case
// of the ASCII letters ignored, or null. An empty needle is found at the
// start of every haystack, the empty one included, and a non-empty needle
// never in an empty haystack. Only the 26 ASCII letters are folded: bytes
// from 128 up must match exactly. The result points into `haystack`.
// One pass that tests each start position on the needle's first byte and
// compares the rest only there: about O(haystack length) on ordinary text,
// O(haystack * needle) at worst. Reads no byte past either terminator.
const char *str_find_nocase(const char *haystack, const char *needle);

// ---- String lists ----------------------------------------------------------

// Returns a new list of the pieces of `text` between occurrences of
// `separator`; note the order: separator first. Empty pieces stay: "a,,b"
// gives three. An empty text gives one empty piece; an empty separator gives
// one piece, a copy of the text. Occurrences are leftmost first and never
// overlap: "aaa" split at "aa" gives "" and "a". Free the result with
// list_free(). One block for the slots and one per piece.
StringList list_split(const char *separator, const char *text);

// Returns a new list of the words of `text`: the maximal runs of bytes that
// are not white space (exactly the bytes 9 to 13 and 32; bytes from 128 up
// belong to words). An empty or all-blank text gives a list of count 0.
// Free it with list_free().
StringList list_split_words(const char *text);

// Returns the number of strings in `list` (INT32_MAX for a larger list).
int32_t list_count(StringList list);

// Frees every string of `list`, from the last to the first, then its block
// (the handle less one slot). `list` must come from list_split() or
// list_split_words().
void list_free(StringList list);

// Frees the block of `list` only, for a holder that took the strings over.
void list_free_block(StringList list);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // SRCSEARCH_TEXT_STR_H_
