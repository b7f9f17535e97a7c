// Owned strings and string lists. An owned string is a NUL-terminated byte
// string in a heap block of its own from malloc(), exactly one byte longer
// than its text; whoever holds the pointer frees it with free(). Text is
// bytes: no character set is assumed, and case folding touches the 26 ASCII
// letters only. Every result is measured in a first pass and then built in
// one allocation of exactly its size.
//
// A StringList is one heap block of n + 1 pointer-wide slots: the count n in
// slot 0, the n owned strings after it. The handle is the address of slot 1,
// so list[i] is element i and the count lies just before element 0. There is
// no terminating null slot.
#ifndef SRCSEARCH_TEXT_STR_H_
#define SRCSEARCH_TEXT_STR_H_

#include <cstdint>

typedef char **StringList;

// Stores a new owned copy of `source` in `*dest` and returns its length.
// Whatever `*dest` held before is overwritten, not freed.
int32_t str_dup(char **dest, const char *source);

// Replaces the owned string in `*dest` (never null) by a new one holding its
// text followed by `tail`, frees the old block and returns `dest`. `tail`
// may lie inside the old string: it is copied before the old block goes.
char **str_append(char **dest, const char *tail);

// Returns a new owned string: `text` with every occurrence of `pattern`
// replaced by `replacement`, scanning left to right without overlaps and
// never rescanning a replacement. With an empty pattern the result is `text`
// itself, not a copy. `text` is not changed.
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

// Returns `c` + 32 for 'A' to 'Z' and every other byte unchanged.
char char_fold_lower(char c);

// Returns the first place in `haystack` where `needle` occurs with the case
// of the ASCII letters ignored, or null. An empty needle is found at the
// start of every haystack, the empty one included.
const char *str_find_nocase(const char *haystack, const char *needle);

// Returns a new list of the pieces of `text` between occurrences of
// `separator`; note the order: separator first. Empty pieces stay: "a,,b"
// gives three. An empty text gives one empty piece; an empty separator gives
// one piece, a copy of the text. Free the result with list_free().
StringList list_split(const char *separator, const char *text);

// Returns a new list of the words of `text`: the maximal runs of bytes that
// are not white space (bytes 9 to 13 and 32). Free it with list_free().
StringList list_split_words(const char *text);

// Returns the number of strings in `list`.
int32_t list_count(StringList list);

// Frees every string of `list`, from the last to the first, then its block.
void list_free(StringList list);

// Frees the block of `list` only, for a holder that took the strings over.
void list_free_block(StringList list);

#endif  // SRCSEARCH_TEXT_STR_H_
