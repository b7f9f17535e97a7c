// SPDX-License-Identifier: MIT
// Marking the search words in a matching line: the line's text goes out
// HTML-escaped, each run of matched bytes inside "<b>" and "</b>". A word
// matches where the search finds it (app/search/search.h), as its
// WordMatch says: the 26 ASCII letters folded or every byte exact, and
// with whole words only where no ASCII letter, digit or '_' lies right
// before or after it; an empty word marks nothing. Matches that overlap
// make one mark; a match that starts where another ends starts a mark of
// its own. Only matching lines pay for this, when their rows are built.
//
// A line may come in pieces (a line too long to hold): the marking then
// keeps back the last bytes of each piece, fewer than the longest word (as
// many, with whole words, so that the byte after a match is seen), until
// the next piece shows whether a match runs through them, and carries
// whether a mark is open and whether the last byte written was a word
// byte. Memory is the prepared words alone.
//
// Where the processor has SSE2 and the words start with at most
// kHighlightPairs different pairs of bytes, 16 positions at a time are
// tested for those pairs before any word is compared; otherwise each
// position's first byte is looked up.
#ifndef SRCSEARCH_APP_PAGE_HIGHLIGHT_H_
#define SRCSEARCH_APP_PAGE_HIGHLIGHT_H_

#include <cstddef>
#include <cstdint>

#include "app/search/search.h"
#include "dynarray/dynarray.h"

// Pairs of first bytes the vector test looks for at most.
constexpr uint32_t kHighlightPairs = 4;

// The first two bytes of some words, as the vector test looks for them.
struct HighlightPair {
  unsigned char bytes[2];  // folded; bytes[1] is 0 for a word of one byte
  unsigned char fold[2];   // 0x20 where the byte is a letter, else 0: a
                           // text byte ORed with it is compared
  bool one_byte;           // a word of one byte: no second byte to test
};

// One word as the marking compares it.
struct HighlightWord {
  char *folded;   // the word, its ASCII letters in lower case unless the
                  // case is matched; owned
  size_t length;  // its bytes, at least 1
};

// The words to mark, prepared once for every line and shared, read only,
// by every thread.
struct HighlightWords {
  HighlightWord *words;  // the non-empty words, ordered by their first byte
  uint32_t count;        // words held
  size_t longest;        // bytes of the longest word; 0 when none
  uint32_t first[257];   // words[first[c] .. first[c + 1]) start with the
                         // folded byte c
  HighlightPair pairs[kHighlightPairs];  // the pairs every word starts with
  uint32_t pair_count;  // pairs held; 0: the vector test is not used
  WordMatch match;      // how the words match, as the search matched them
};

// Where the marking of a line in pieces stands after a piece.
struct HighlightState {
  size_t covered;    // bytes from the first byte not yet written on that lie
                     // in a match found already: a mark is open while > 0
  bool word_before;  // the byte before the first one not yet written is an
                     // ASCII letter, digit or '_'; false at a line start
};

// Returns the words of `terms` (a DynArray of pointers to strings, only
// read) prepared for marking where they match as `match` says, as the
// search matches them. Free the result with highlight_words_free().
HighlightWords highlight_words_make(DynArray terms, WordMatch match);

void highlight_words_free(HighlightWords *words);

// Returns a state for the start of a line: no mark open.
HighlightState highlight_state_init(void);

// The bytes highlight_put() may touch for `length` bytes of text: every
// byte escaped and marked alone, a mark closed from the piece before, and
// the escaping's vector store past the end.
size_t highlight_room(size_t length);

// Writes the first bytes of the `length` bytes at `text`, escaped and
// marked, at `out`, which has highlight_room(length) bytes of room, and
// returns the end of what it wrote; `*consumed` is set to the number of
// bytes of `text` written. With `last` set, `text` ends the line: all of
// it is written and every mark closed. Otherwise the last bytes, up to
// one fewer than the longest word (as many with whole words), are kept
// back and must open the next call's text, and a mark may stay open in
// `*state`. Starts where `*state` left off (highlight_state_init() for a
// new line).
char *highlight_put(char *out, const HighlightWords &words, const char *text,
                    size_t length, bool last, HighlightState *state,
                    size_t *consumed);

#endif  // SRCSEARCH_APP_PAGE_HIGHLIGHT_H_
