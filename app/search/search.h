// SPDX-License-Identifier: MIT
// Finding the lines of a whole file that hold search words. The buffer is
// searched as one block, never line by line, and gives exactly the lines,
// line numbers and counts that read_line() and str_find_nocase() give: a
// line ends at LF, CR LF, a lone CR or NUL; a last line without a line end
// is a line. One difference: a lone CR that is the last byte and ends an
// empty line ends a line here, which read_line() does not give (see
// text/line_end.h), so the empty word counts every line. Case folding
// touches the 26 ASCII letters only. Words may also be matched with their
// case exact, or as whole words only, as `LC_ALL=C grep -w -F` matches
// them.
#ifndef SRCSEARCH_APP_SEARCH_H_
#define SRCSEARCH_APP_SEARCH_H_

#include <cstddef>
#include <cstdint>

#include "dynarray/dynarray.h"

// Bytes that must follow the data of every searched buffer, readable and set
// to 0: the block-wise search reads ahead past the end, and the first of
// these bytes ends the last line like a NUL.
constexpr size_t kSearchSpare = 128;

struct SearchWord;  // one word prepared for the search; opaque
struct WordSlots;   // every word filed under a few of its bytes; opaque

// The search words, prepared once for every file. Two ways of searching
// give the same results: one scan of the data per word, which costs least
// for a few words, or one pass for all words that looks up the bytes at
// each position (every other one, for words of five bytes or more) in
// `slots`, whose cost barely grows with the words.
struct WordSet {
  SearchWord *words;  // one per word, in the order given
  uint32_t count;     // number of words
  int has_empty;      // 1 when a word is empty: it matches every line, or
                      // with `whole_words` every line it stands alone in
  int whole_words;    // 1: a word counts only where it stands alone
  int match_case;     // 1: bytes compared exactly; 0: ASCII letters folded
  int widest;         // 1: the widest scans the processor has (AVX2 where
                      // present); 0: the baseline ones. Same results.
  WordSlots *slots;   // the words that can match, filed under a few of
                      // their bytes; null when no word can match
  int one_pass;       // 1: all words in one pass through `slots` (needs
                      // `slots`); 0: one scan per word. Same results.
  WordSlots *grams;   // for the one pass on processors with AVX-512 (F, BW,
                      // VBMI) and GFNI, where every word that can match has
                      // five bytes or more and too many can for the nibble
                      // filter: each filed under one four-byte slot, all
                      // positions looked at by a first test of 64 at a
                      // time; null otherwise
  int gram_filter;    // 1: the one pass of the widest scans goes through
                      // `grams` where it is set; 0: through `slots`. Same
                      // results.
};

// How the words of a set match.
struct WordMatch {
  int whole_words;  // 1: an occurrence counts only where no ASCII letter,
                    // digit or '_' lies right before or after it (a line
                    // start or end counts as neither); the empty word then
                    // stands alone where neither the byte before nor the
                    // byte at a position is one. 0: anywhere.
  int match_case;   // 1: bytes compared exactly; 0: the 26 ASCII letters
                    // folded, every other byte compared exactly
};

// Prepares the words of `terms` (a DynArray of pointers to strings, only
// read), for the widest scans, searched in one pass when there are more
// than a few that can match, matched anywhere with ASCII letters folded.
// Free the result with word_set_free().
WordSet word_set_make(DynArray terms);

// word_set_make() with the words matched as `match` says.
WordSet word_set_make_matching(DynArray terms, WordMatch match);

void word_set_free(WordSet set);

// Files the words of `set` for the gram filter (`grams`) where the
// processor has it, no word is empty and every word that can match has
// five bytes or more, however many or few the words; returns 1 when
// `grams` is set then, 0 otherwise. word_set_make() does so itself where
// the one pass would go through the step filter. A knob for tests and
// benchmarks.
int word_set_make_grams(WordSet *set);

// 1 when the widest scans of this build on this processor can look bytes
// up in a table of sixteen (AVX2, NEON), which the one pass for a few
// dozen words filters with; 0 otherwise. word_set_make() chooses the one
// pass from fewer words where they can.
int search_scans_look_up(void);

// Called for each matching line in file order: the line's bytes without
// its line end (`length` may be 0) and its number, 1 for the first line.
typedef void (*MatchedLine)(void *user, const char *line, size_t length,
                            int64_t number);

// Searches the `length` bytes at `data`, which must be followed by
// kSearchSpare bytes of 0. For every line that holds at least one word,
// matched as the set's `whole_words` and `match_case` say, adds 1 to
// counts[w] for each word w it holds (once per line, however often the word
// occurs) and calls `on_line` once. Words that contain CR or LF never
// match. Returns the number of matching lines. O(length) for ordinary text;
// reads no byte outside the data and its spare bytes.
size_t search_buffer(const WordSet *set, const char *data, size_t length,
                     int32_t *counts, MatchedLine on_line, void *user);

// Whether the line the searched bytes belong to goes on beyond them,
// unseen: a whole word at an open edge cannot be told to stand alone, so
// an occurrence that touches it does not count there. A closed edge is a
// line start or end.
struct SearchEdges {
  int open_start;  // 1: bytes of the line come before the first byte
  int open_end;    // 1: bytes of the line come after the last byte
};

// search_buffer() on bytes whose edges are as `edges` says; search_buffer()
// takes both as closed. An open edge matters with whole words only.
size_t search_buffer_edges(const WordSet *set, const char *data, size_t length,
                           SearchEdges edges, int32_t *counts,
                           MatchedLine on_line, void *user);

#endif  // SRCSEARCH_APP_SEARCH_H_
