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
// them. This is the one matcher: the occurrences of a matching line
// (search_spans()) come from the same scans, so that whatever marks or
// records them never matches words again.
#ifndef SRCSEARCH_APP_SEARCH_H_
#define SRCSEARCH_APP_SEARCH_H_

#include <cstddef>
#include <cstdint>

#include "dynarray/dynarray.h"

// Bytes that must follow the data of every searched buffer, readable and set
// to 0: the block-wise search reads ahead past the end, and the first of
// these bytes ends the last line like a NUL.
constexpr size_t kSearchSpare = 128;

struct WordSet;  // the search words, prepared once for every file; opaque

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

// Returns the words of `terms` (a DynArray of pointers to strings, only
// read) prepared for the search, matched anywhere with ASCII letters
// folded. How the set searches (one scan per word or one pass for all,
// which filter, which vector width) is its own choice and never changes a
// result. Free it with word_set_free().
WordSet *word_set_make(DynArray terms);

// word_set_make() with the words matched as `match` says.
WordSet *word_set_make_matching(DynArray terms, WordMatch match);

void word_set_free(WordSet *set);

// The number of words of `set`, and the bytes of its longest word.
uint32_t word_set_count(const WordSet *set);
size_t word_set_longest(const WordSet *set);

// How `set` matches its words.
WordMatch word_set_match(const WordSet *set);

// ---- Knobs for tests and benchmarks
// ------------------------------------------ The ways a set can search, all
// with the same results.
struct SearchWays {
  int widest;    // 1: the widest scans the processor has (AVX2 where
                 // present); 0: the baseline ones
  int one_pass;  // 1: all words in one pass through the set's index, where
                 // it has one; 0: one scan per word
  int prints;    // 1: the one pass may use the nibble filter where the set
                 // chose it; 0: never
  int grams;     // 1: the one pass of the widest scans goes through the gram
                 // filter where the set has it; 0: never
};

// What `set` chose: has_index is 0 when no word can match (no one pass
// then), else 1.
SearchWays word_set_ways(const WordSet *set, int *has_index);

// Makes `set` search as `ways` says, within what it has: the one pass
// only with an index, the nibble filter only where the set chose it (it
// can be turned off for good), the gram filter only once filed
// (word_set_make_grams()).
void word_set_use_ways(WordSet *set, SearchWays ways);

// Whether `set` has filed its words for the gram filter.
int word_set_has_grams(const WordSet *set);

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

// One occurrence of a word in a matching line, as the search counts it.
struct MatchSpan {
  uint64_t start;  // offset of its first byte from the start of its line
  uint64_t end;    // offset after its last byte
  uint32_t word;   // its word: an index into the words of the set
  uint8_t part;    // the part of C source it stands in; 0 where no part is
                   // looked for
};

// A growable list of spans. `count` may be set to 0 to empty it, keeping
// the room.
struct SpanList {
  MatchSpan *items;  // `capacity` spans, the first `count` in use
  size_t count;      // spans in use
  size_t capacity;   // spans the block holds
};

// Returns an empty list. Free it with span_list_free().
SpanList span_list_init(void);

void span_list_free(SpanList *list);

// Appends to `spans` every occurrence of a word
// of `set` that counts as search_buffer_edges() counts it in the `length`
// bytes at `data`, with edges as `edges` says, and starts at an offset in
// [from, to); `offset` is added to every start and end. They come ordered
// by start, then end, then word, each once. The empty word has none. The
// data must be followed by kSearchSpare readable bytes, of any value.
// Costs about what searching the bytes costs; meant for matching lines.
void search_spans(const WordSet *set, const char *data, size_t length,
                  SearchEdges edges, size_t from, size_t to, uint64_t offset,
                  SpanList *spans);

#endif  // SRCSEARCH_APP_SEARCH_H_
