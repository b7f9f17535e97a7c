// SPDX-License-Identifier: MIT
// Internal to the search (search.cpp, kernels_avx2.cpp and
// kernels_avx512.cpp): the prepared word and the block-wise scans, written
// once over lanes, so that the same code serves SSE2 or NEON (16 bytes a
// step), AVX2 (32 bytes) and one byte a step. The files are compiled for
// different instruction sets, so everything with code in it has internal
// linkage here: no function may be shared between them, or the linker could
// hand AVX2 code to a processor without it.
//
// The lanes are platform/simd.h's (BaseLanes, for search.cpp) and
// platform/simd_avx2.h's (Avx2Lanes); simd.h says what lanes provide. The
// scans take load, splat, eq, or_, and_, andnot, zero, sub_bytes, bits and
// sum_bytes, and where kHasLookup is true table, lookup and high_nibbles.
#ifndef SRCSEARCH_APP_SEARCH_KERNELS_H_
#define SRCSEARCH_APP_SEARCH_KERNELS_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/search/search.h"
#include "platform/alloc.h"
#include "platform/bit_scan.h"
#include "text/line_end.h"

// A word prepared for the block filter and the exact compare. Folding works
// by OR-ing 0x20 into the haystack byte only where the word holds a letter:
// for a letter, `byte | 0x20` equals its lower-case form exactly when the
// byte is that letter in either case, and every other byte is compared as
// it is, so the compare is exact without a folding table. A word matched
// with its case exact has no bits and its bytes as they are.
struct SearchWord {
  unsigned char *folded;  // the word, 'A'..'Z' as 'a'..'z' unless the case
                          // is matched, then 0 padding
  unsigned char *bits;    // 0x20 where the word holds a letter and the case
                          // is folded, else 0
  size_t length;          // the word's length in bytes
  size_t first;  // the two positions the block filter tests, its rarest
                 // bytes; first <= last
  size_t last;
  int searchable;  // 0 for the empty word and words with CR or LF
};

// The zero padding after a prepared word: one vector of the widest kind.
constexpr size_t kWordPadding = 32;

// The filter of the one-pass search looks at positions of the data
// through slots of a table: the slot of the four bytes there (hashed), and
// for words shorter than five bytes the slot of the two bytes there. Each
// byte is ORed with 0x20 first, which folds a byte at least as far as a
// word's own folding does, so a word matches only where the slot of the
// bytes at its anchor is that of its own anchor bytes.
constexpr uint32_t kGramSlots = 65536;
constexpr uint32_t kPairSlots = 65536;
constexpr uint32_t kSlotCount = kGramSlots + kPairSlots;

// The slot of the four bytes at `p`.
inline uint32_t gram_slot(const unsigned char *p) {
  uint32_t gram;
  memcpy(&gram, p, sizeof gram);
  return ((gram | 0x20202020u) * 0x9E3779B1u) >> 16;
}

// The slot of the two bytes at `p`.
inline uint32_t pair_slot(const unsigned char *p) {
  return kGramSlots + ((uint32_t{p[0]} | uint32_t{p[1]} << 8) | 0x2020u);
}

// The most bytes of a word's anchor that the nibble filter tests
// (WordSlots::print_bytes): all four of its slot.
constexpr size_t kPrints = 4;

// The most bytes of a word that a slot entry holds for its first compare.
constexpr size_t kHeadBytes = 8;

// One word filed under a slot: the word, where in it its anchor is, and
// its first bytes, so that most positions where the slot's bytes occur but
// the word does not are told apart without reading the word: the word can
// start at p only where ((bytes at p) | fold) & care == head, all three
// read as numbers in the host's byte order, and for a word of at most
// kHeadBytes bytes that is the whole compare.
struct SlotEntry {
  uint32_t word;    // index into WordSet::words
  uint32_t anchor;  // offset of the anchor bytes in the word
  uint64_t head;    // the word's first bytes as folded, 0 past its end
  uint64_t fold;    // SearchWord::bits of those bytes
  uint64_t care;    // 0xFF for each byte of the word, 0 past its end
};

// Every word that can match, filed under the slots of positions in it
// chosen among its rarest bytes, so that looking at every `step`-th
// position finds it: for a word of five bytes or more, the four-byte slots
// of `step` positions (two at step 1), one in each class of offsets modulo
// the step; for one of three or four bytes, the pair slots of its anchor
// and the position after it. A word of two bytes is filed under its pair, one
// of one byte under every pair it begins: they make every position be looked
// at. The step is 4 when every word has seven bytes or more, so that four
// four-byte slots fit in each; else 2, or 1 for a word of one or two bytes.
struct WordSlots {
  unsigned char *used;  // kSlotCount: 1 where some word is filed, else 0
  uint32_t *starts;     // kSlotCount + 1: slot s's words are
                        // entries[starts[s]] up to entries[starts[s + 1]]
  SlotEntry *entries;   // the words of every slot, slot by slot
  int has_pairs;        // 1 when some word is filed under pair slots
  uint32_t step;        // 1, 2 or 4: the positions looked at are the
                        // multiples of `step`
  // The nibble filter, for a few words of three bytes or more and scans
  // that can look bytes up in a table of sixteen: each word is put in
  // one of eight groups, and a position is looked at only where its first
  // `print_bytes` bytes (ORed with 0x20) could be the first bytes of the
  // anchor of a word of one group, each byte tested by its two halves:
  // print_low[k][b & 15] & print_high[k][b >> 4] has the bits of the groups
  // in which some word has a byte with that low half and some word one with
  // that high half at byte k of its anchor.
  int has_prints;                         // 1 when the filter may be used
  uint32_t print_bytes;                   // 3 or kPrints
  unsigned char print_low[kPrints][16];   // see above
  unsigned char print_high[kPrints][16];  // see above
  // The gram filter, for words filed under one four-byte slot each
  // (WordSet::grams) and processors with AVX-512: a position is looked at
  // only where bit gram_hash(2, p) % 8 of gram_bits[0][gram_hash(0, p) %
  // 128] and bit gram_hash(2, p) / 8 % 8 of gram_bits[1][gram_hash(1, p) %
  // 128] are set, as they are for the bytes of every word's slot. All 0
  // in other indexes.
  unsigned char gram_bits[2][128];
};

// The search words, prepared once for every file. Two ways of searching
// give the same results: one scan of the data per word, which costs least
// for a few words, or one pass for all words that looks up the bytes at
// each position (every other one, for words of five bytes or more) in
// `slots`, whose cost barely grows with the words.
struct WordSet {
  SearchWord *words;  // one per word, in the order given
  uint32_t count;     // number of words
  size_t longest;     // bytes of the longest word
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

// The gram filter's hashes of the four bytes at a position: each of their
// three bytes sums, over GF(2), a bit matrix times each of the four bytes,
// which one instruction works out for 64 positions at once (GF2P8AFFINEQB:
// bit i of the product is the parity of the byte and of byte 7 - i of the
// matrix). No matrix reads bit 5, so a byte hashes as its folded form
// (byte | 0x20) does, as it is filed.
constexpr uint64_t kGramHashMatrices[3][4] = {
    {0xD9D89E87C49141C7ULL, 0xD28318401694DAC4ULL, 0x819F09CC94118A51ULL,
     0x4CD7C65A021B1D05ULL},
    {0x0F965984C786CA5FULL, 0x084E895FC682980BULL, 0x1E025E41C992979BULL,
     0x5E8B1F9F9CDF5454ULL},
    {0xCA42CC5ED5CD579CULL, 0x834F0BC385C68A13ULL, 0x9D4C81CAD94F8B87ULL,
     0x135E014894CB1D50ULL},
};

// Byte `k` of the gram filter's hash of the four bytes at `p`.
inline unsigned gram_hash(size_t k, const unsigned char *p) {
  unsigned hash = 0;
  for (size_t b = 0; b < 4; ++b) {
    const uint64_t matrix = kGramHashMatrices[k][b];
    for (unsigned i = 0; i < 8; ++i) {
      const unsigned row =
          static_cast<unsigned>(matrix >> (8 * (7 - i))) & p[b];
      unsigned parity = row;
      parity ^= parity >> 4;
      parity ^= parity >> 2;
      parity ^= parity >> 1;
      hash ^= (parity & 1) << i;
    }
  }
  return hash;
}

#ifdef SRCSEARCH_AVX512_KERNEL
// search_buffer_edges() with the AVX2 scans and the gram filter, from
// kernels_avx512.cpp, for a set with `grams` that searches in one pass;
// call it only where platform_cpu_has_avx512_vbmi_gfni().
size_t search_buffer_avx512(const WordSet *set, const char *data, size_t length,
                            SearchEdges edges, int32_t *counts,
                            MatchedLine on_line, void *user);
#endif

#ifdef SRCSEARCH_AVX2_KERNEL
// search_buffer_edges() with the AVX2 scans, from kernels_avx2.cpp; call it
// only where the processor has AVX2 and POPCNT.
size_t search_buffer_avx2(const WordSet *set, const char *data, size_t length,
                          SearchEdges edges, int32_t *counts,
                          MatchedLine on_line, void *user);
#endif

namespace {

constexpr size_t kNotFound = SIZE_MAX;

// The mask of the lowest `n` lanes, n <= 32.
inline uint32_t low_lanes(size_t n) {
  return n >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << n) - 1;
}

// Whether `c` is a byte of a word for the whole-word test: an ASCII letter,
// a digit or '_'.
inline bool is_word_byte(unsigned char c) {
  const unsigned char lower = static_cast<unsigned char>(c | 0x20);
  return (lower >= 'a' && lower <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// How an occurrence whose bytes match is judged. With `whole`, it counts
// only where no word byte lies right before or after it. The byte before
// the data is a line end at a closed start and taken as a word byte at an
// open one, where it cannot be seen; the same after the data.
struct Bounds {
  int whole;       // the set's whole_words
  int open_start;  // SearchEdges::open_start
  int open_end;    // SearchEdges::open_end
};

// Whether the occurrence of `word_length` bytes at `at` in the `length`
// bytes at `data` counts under `bounds`. Reads data[at - 1] when `at` > 0
// and data[at + word_length], which may be the first spare byte.
inline bool stands_alone(const Bounds &bounds, const unsigned char *data,
                         size_t at, size_t word_length, size_t length) {
  if (!bounds.whole) {
    return true;
  }
  const size_t after = at + word_length;
  const bool word_before =
      at == 0 ? bounds.open_start != 0 : is_word_byte(data[at - 1]);
  const bool word_after =
      after >= length ? bounds.open_end != 0 : is_word_byte(data[after]);
  return !word_before && !word_after;
}

// Whether the empty word stands alone in the line [start, end) of the
// `length` bytes at `data`: at some position from `start` to `end`
// neither the byte before nor the byte at it is a word byte, the line's
// edges counting as no word byte unless they are open edges of the data.
// So an empty line holds it, and a line that starts or ends with some
// other byte, or holds two of them side by side.
inline bool empty_word_stands_alone(const Bounds &bounds,
                                    const unsigned char *data, size_t start,
                                    size_t end, size_t length) {
  bool word_before =
      start == 0 ? bounds.open_start != 0 : is_word_byte(data[start - 1]);
  for (size_t at = start; at < end; ++at) {
    const bool word_here = is_word_byte(data[at]);
    if (!word_before && !word_here) {
      return true;
    }
    word_before = word_here;
  }
  const bool word_after = end >= length && bounds.open_end != 0;
  return !word_before && !word_after;
}

// Whether a line starts at `at`: some byte is left. A lone CR that is the
// last byte ends an empty line like any other line end (text/line_end.h).
inline bool line_exists_at(size_t at, size_t length) {
  return at < length;
}

template <class V>
struct Scan {
  typedef V Lanes;
  typedef typename V::Vec Vec;
  static constexpr size_t kWidth = V::kWidth;

  // The line-end bytes of one vector: LF, CR and NUL.
  static uint32_t line_end_bits(Vec v) {
    return V::bits(V::or_(V::or_(V::eq(v, V::splat(kLineFeed)),
                                 V::eq(v, V::splat(kCarriageReturn))),
                          V::eq(v, V::splat(kLineEndNul))));
  }

  // Whether the word occurs at `at`; the caller has checked that the whole
  // word fits in the data. The last vector reaches past the word into its
  // padding, masked off, and past the data into its spare bytes.
  static bool matches_at(const SearchWord &word, const unsigned char *at) {
    for (size_t i = 0; i < word.length; i += kWidth) {
      Vec hay = V::or_(V::load(at + i), V::load(word.bits + i));
      uint32_t equal = V::bits(V::eq(hay, V::load(word.folded + i)));
      size_t left = word.length - i;
      uint32_t needed = low_lanes(left < kWidth ? left : kWidth);
      if ((equal & needed) != needed) {
        return false;
      }
    }
    return true;
  }

  // The start positions in the vector at `p` where both filter bytes of
  // the word agree.
  static uint32_t candidates(const SearchWord &word, const unsigned char *p,
                             Vec first_bits, Vec first_want, Vec last_bits,
                             Vec last_want) {
    Vec first = V::or_(V::load(p + word.first), first_bits);
    Vec last = V::or_(V::load(p + word.last), last_bits);
    return V::bits(V::and_(V::eq(first, first_want), V::eq(last, last_want)));
  }

  // Returns the first position at or after `from` where `word` occurs
  // whole within the `length` bytes of data and counts under `bounds`, or
  // kNotFound. Two bytes of the word, its rarest, are tested at two vectors
  // of start positions a step; only where both agree is the word compared
  // in full, and only where it matches are its neighbours looked at. The
  // loads reach less than two vectors past the data, into its spare bytes.
  static size_t find_word(const SearchWord &word, const Bounds &bounds,
                          const unsigned char *data, size_t from,
                          size_t length) {
    if (word.length > length || from > length - word.length) {
      return kNotFound;
    }
    const size_t last_start = length - word.length;
    const Vec first_bits = V::splat(word.bits[word.first]);
    const Vec first_want = V::splat(word.folded[word.first]);
    const Vec last_bits = V::splat(word.bits[word.last]);
    const Vec last_want = V::splat(word.folded[word.last]);
    for (size_t at = from; at <= last_start; at += 2 * kWidth) {
      uint64_t mask = candidates(word, data + at, first_bits, first_want,
                                 last_bits, last_want) |
                      uint64_t{candidates(word, data + at + kWidth, first_bits,
                                          first_want, last_bits, last_want)}
                          << kWidth;
      while (mask != 0) {
        size_t candidate = at + lowest_bit64(mask);
        if (candidate > last_start) {
          return kNotFound;
        }
        if (matches_at(word, data + candidate) &&
            stands_alone(bounds, data, candidate, word.length, length)) {
          return candidate;
        }
        mask &= mask - 1;
      }
    }
    return kNotFound;
  }

  // Returns the position of the first line-end byte at or after `at`. The
  // spare byte after the data is 0, so the scan always stops by `length`.
  static size_t line_end_from(const unsigned char *data, size_t at,
                              size_t length) {
    for (;; at += kWidth) {
      uint32_t mask = line_end_bits(V::load(data + at));
      if (mask != 0) {
        size_t end = at + lowest_bit(mask);
        return end < length ? end : length;
      }
    }
  }

  // Returns where the line that holds position `at` starts: just behind
  // the last line-end byte in [floor, at), or `floor` when there is none.
  // Vectors may start before `floor`, never before the data.
  static size_t line_start_before(const unsigned char *data, size_t floor,
                                  size_t at) {
    while (at > floor && at >= kWidth) {
      uint32_t mask = line_end_bits(V::load(data + at - kWidth));
      size_t span = at - floor;
      if (span < kWidth) {
        // Only the lanes from `floor` on belong to the range.
        mask &= ~low_lanes(kWidth - span);
      }
      if (mask != 0) {
        return at - kWidth + highest_bit(mask) + 1;
      }
      if (span <= kWidth) {
        return floor;
      }
      at -= kWidth;
    }
    while (at > floor && !line_end_byte(data[at - 1])) {
      --at;
    }
    return at;
  }

  // The line ends of the vector at `p`, each CR LF pair counted once at
  // its LF: every LF and NUL, and every CR that no LF follows. Reads p[kWidth].
  static Vec line_end_lanes(const unsigned char *p) {
    Vec here = V::load(p);
    Vec next = V::load(p + 1);
    Vec ends = V::or_(V::eq(here, V::splat(kLineFeed)),
                      V::eq(here, V::splat(kLineEndNul)));
    Vec lone_cr = V::andnot(V::eq(next, V::splat(kLineFeed)),
                            V::eq(here, V::splat(kCarriageReturn)));
    return V::or_(ends, lone_cr);
  }

  // Returns the number of line ends in [from, to), where both are line
  // starts. Reads less than one vector past `to`, which lies in the data or
  // its spare bytes.
  static size_t count_line_ends(const unsigned char *data, size_t from,
                                size_t to) {
    size_t count = 0;
    size_t at = from;
    // Each vector adds 1 per line end to byte-wide counters, summed before
    // they can overflow, which keeps horizontal adds out of the inner loop.
    while (to - at >= kWidth) {
      size_t steps = (to - at) / kWidth;
      if (steps > 255) {
        steps = 255;
      }
      Vec counters = V::zero();
      for (size_t s = 0; s < steps; ++s, at += kWidth) {
        counters = V::sub_bytes(counters, line_end_lanes(data + at));
      }
      count += V::sum_bytes(counters);
    }
    if (at < to) {
      count +=
          count_bits(V::bits(line_end_lanes(data + at)) & low_lanes(to - at));
    }
    return count;
  }
};

// Whether some word filed under a slot of position `p` may start near it:
// its four-byte slot, and its pair slot when `kPairs`.
template <bool kPairs>
inline unsigned slot_used(const unsigned char *used, const unsigned char *p) {
  return kPairs ? used[gram_slot(p)] | used[pair_slot(p)] : used[gram_slot(p)];
}

// The compare of the one-pass search: the words filed under a slot, each
// held against the data where its anchor would lie at a position.
template <class S>
struct OnePass {
  // Whether the word of `entry` occurs with its anchor at `at` and counts
  // under `bounds`.
  static bool entry_matches(const WordSet *set, const Bounds &bounds,
                            const SlotEntry &entry, const unsigned char *data,
                            size_t at, size_t length) {
    if (entry.anchor > at) {
      return false;
    }
    const size_t start = at - entry.anchor;
    // Reads at most kHeadBytes - 1 bytes past the data, into its spare
    // bytes.
    uint64_t first;
    memcpy(&first, data + start, sizeof first);
    if (((first | entry.fold) & entry.care) != entry.head) {
      return false;
    }
    const SearchWord &word = set->words[entry.word];
    return word.length <= length - start &&
           (word.length <= kHeadBytes || S::matches_at(word, data + start)) &&
           stands_alone(bounds, data, start, word.length, length);
  }

  // Adds 1 to counts[w] for each word w filed under `slot` that occurs
  // with its anchor at `at`, counts under `bounds` and whose seen[w] is not
  // `tag` yet, and sets seen[w] to `tag`. Returns the number of words
  // counted.
  static size_t count_slot(const WordSet *set, const Bounds &bounds,
                           uint32_t slot, const unsigned char *data, size_t at,
                           size_t length, int32_t *counts, size_t *seen,
                           size_t tag) {
    const WordSlots &index = *set->slots;
    size_t counted = 0;
    for (uint32_t e = index.starts[slot]; e < index.starts[slot + 1]; ++e) {
      const SlotEntry &entry = index.entries[e];
      if (seen[entry.word] != tag &&
          entry_matches(set, bounds, entry, data, at, length)) {
        seen[entry.word] = tag;
        ++counts[entry.word];
        ++counted;
      }
    }
    return counted;
  }
};

// One number for each word of a set: on the stack for up to kOnStack
// words, else on the heap.
template <size_t kOnStack>
struct PerWord {
  size_t on_stack[kOnStack];
  size_t *values;

  explicit PerWord(uint32_t count)
      : values(count <= kOnStack
                   ? on_stack
                   : static_cast<size_t *>(platform_xmalloc(
                         platform_size_mul(count, sizeof(size_t))))) {}
  ~PerWord() {
    if (values != on_stack) {
      free(values);
    }
  }
  PerWord(const PerWord &) = delete;
  PerWord &operator=(const PerWord &) = delete;
};

// The one-pass search of all words over one buffer, for a set with
// `slots`, with `finder` telling where words occur: finder.first(from, ...)
// gives the first position at or after `from` that is the anchor of a word
// occurring there, or kNotFound, having counted its words as count_slot()
// does; finder.rest(from, to, ...) counts the words with anchors in [from,
// to) and returns their number. Only words with at least one occurrence in
// a line are compared in it; the line's bytes before its first occurrence
// have been passed by the filter already.
template <class S, class Finder>
size_t search_one_pass(const WordSet *set, const Bounds &bounds,
                       const char *chars, size_t length, int32_t *counts,
                       MatchedLine on_line, void *user, Finder &finder) {
  const unsigned char *data = reinterpret_cast<const unsigned char *>(chars);
  const uint32_t word_count = set->count;
  // seen[w]: the tag of the last line that counted word w; the tag of a
  // line is 1 + the number of matching lines before it.
  PerWord<64> tags(word_count);
  size_t *seen = tags.values;
  for (uint32_t w = 0; w < word_count; ++w) {
    seen[w] = 0;
  }

  size_t cursor = 0;   // the start of the first line not yet passed
  int64_t number = 1;  // the number of the line at `cursor`
  size_t matched = 0;
  for (;;) {
    size_t start;
    size_t from;  // where the words of the line are still to be looked for
    size_t end;
    size_t counted = 0;
    if (set->has_empty) {
      if (!line_exists_at(cursor, length)) {
        break;
      }
      start = cursor;
      from = cursor;
      end = S::line_end_from(data, cursor, length);
    } else {
      // The line's first occurrence, its words counted already.
      const size_t first =
          finder.first(cursor, counts, seen, matched + 1, &counted);
      if (first == kNotFound) {
        break;
      }
      start = S::line_start_before(data, cursor, first);
      number += static_cast<int64_t>(S::count_line_ends(data, cursor, start));
      end = S::line_end_from(data, first, length);
      from = first + 1;
    }
    if (set->has_empty &&
        (!bounds.whole ||
         empty_word_stands_alone(bounds, data, start, end, length))) {
      for (uint32_t w = 0; w < word_count; ++w) {
        if (set->words[w].length == 0) {
          ++counts[w];
          ++counted;
        }
      }
    }
    counted += finder.rest(from, end, counts, seen, matched + 1);
    // Only a line of the empty word's, with whole words, can hold none.
    if (counted > 0) {
      on_line(user, chars + start, end - start, number);
      ++matched;
    }
    if (end >= length) {
      break;
    }
    cursor = end + line_end_length(data + end);
    ++number;
  }
  return matched;
}

// The step filter over 64 positions at a time: a bit for each multiple of
// kStep whose slots some word is filed under, pair slots looked at only
// when `kPairs`.
template <size_t kStep, bool kPairs>
struct StepBits {
  const unsigned char *used;

  explicit StepBits(const WordSlots &slots) : used(slots.used) {}

  // One bit for each of the 64 positions from `p`, which is a multiple of
  // kStep. Reads up to p[66].
  uint64_t at(const unsigned char *p) const {
    // Eight look-ups at a time, the last first, each shifting the bits of
    // those after it up by the step as it adds its own: at steps 1 and 2
    // one address computation (x86's lea), not a shift and an or.
    uint64_t mask = 0;
    for (size_t base = 0; base < 64; base += 8 * kStep) {
      uint64_t eight = 0;
      for (size_t k = 8; k-- > 0;) {
        eight = eight * (uint64_t{1} << kStep) +
                slot_used<kPairs>(used, p + base + k * kStep);
      }
      mask |= eight << base;
    }
    return mask;
  }
};

// The nibble filter (WordSlots::has_prints) of kTested bytes over 64
// positions at a time, for lanes with table look-ups.
template <class V, size_t kTested>
struct PrintBits {
  typedef typename V::Vec Vec;
  Vec low[kTested];
  Vec high[kTested];

  explicit PrintBits(const WordSlots &slots) {
    for (size_t k = 0; k < kTested; ++k) {
      low[k] = V::table(slots.print_low[k]);
      high[k] = V::table(slots.print_high[k]);
    }
  }

  // One bit for each of the 64 positions from `p` that the filter passes.
  // Reads up to p[63 + kTested - 1].
  uint64_t at(const unsigned char *p) const {
    uint64_t mask = 0;
    for (size_t i = 0; i < 64; i += V::kWidth) {
      Vec groups = V::splat(0xFF);
      for (size_t k = 0; k < kTested; ++k) {
        const Vec bytes = V::or_(V::load(p + i + k), V::splat(0x20));
        groups = V::and_(
            groups, V::and_(V::lookup(low[k], V::and_(bytes, V::splat(0x0F))),
                            V::lookup(high[k], V::high_nibbles(bytes))));
      }
      const uint32_t none = V::bits(V::eq(groups, V::zero()));
      mask |= uint64_t{~none & low_lanes(V::kWidth)} << i;
    }
    return mask;
  }
};

// Where words occur for search_one_pass(), by a filter of positions: the
// step filter (StepBits) or the nibble filter (PrintBits), whose at(p)
// gives a bit for each of the 64 positions from p that it passes. Only the
// slots of those positions are looked at: every word is filed under the
// slots of positions that the filter passes in each occurrence, so every
// occurrence is seen. The positions come in the order of the data, 64 a
// block, each block's bits worked out once; a position before `from` when
// it is asked for lies in a line already searched or in a line end, and is
// passed over.
template <class S, class Bits>
struct FilterFinder {
  typedef OnePass<S> Pass;
  const WordSet *set;
  const Bounds &bounds;
  const unsigned char *data;
  size_t length;
  Bits bits;
  size_t block;   // where the block of `mask` starts
  uint64_t mask;  // the block's positions not yet taken

  FilterFinder(const WordSet *words, const Bounds &match,
               const unsigned char *bytes, size_t size)
      : set(words),
        bounds(match),
        data(bytes),
        length(size),
        bits(*words->slots),
        block(0),
        mask(size > 0 ? bits.at(bytes) : 0) {}

  // The next position, not taken, or kNotFound after the last one.
  size_t peek() {
    while (mask == 0) {
      if (length - block <= 64) {
        block = length;
        return kNotFound;
      }
      block += 64;
      mask = bits.at(data + block);
    }
    const size_t at = block + lowest_bit64(mask);
    return at < length ? at : kNotFound;
  }

  // The next position before `to`, taken, or kNotFound.
  size_t take_before(size_t to) {
    const size_t at = peek();
    if (at >= to) {
      return kNotFound;  // kNotFound, or not this line's
    }
    mask &= mask - 1;
    return at;
  }

  // count_slot() for the four-byte slot of position `at`, and for its pair
  // slot where words are filed under pairs.
  size_t count_at(size_t at, int32_t *counts, size_t *seen, size_t tag) {
    const WordSlots &slots = *set->slots;
    const uint32_t gram = gram_slot(data + at);
    size_t counted = slots.used[gram] == 0
                         ? 0
                         : Pass::count_slot(set, bounds, gram, data, at, length,
                                            counts, seen, tag);
    if (slots.has_pairs) {
      const uint32_t pair = pair_slot(data + at);
      if (slots.used[pair] != 0) {
        counted += Pass::count_slot(set, bounds, pair, data, at, length, counts,
                                    seen, tag);
      }
    }
    return counted;
  }

  size_t first(size_t from, int32_t *counts, size_t *seen, size_t tag,
               size_t *counted) {
    for (size_t at = take_before(length); at != kNotFound;
         at = take_before(length)) {
      if (at >= from) {
        *counted = count_at(at, counts, seen, tag);
        if (*counted > 0) {
          return at;
        }
      }
    }
    return kNotFound;
  }

  size_t rest(size_t from, size_t to, int32_t *counts, size_t *seen,
              size_t tag) {
    size_t counted = 0;
    for (size_t at = take_before(to); at != kNotFound; at = take_before(to)) {
      if (at >= from) {
        counted += count_at(at, counts, seen, tag);
      }
    }
    return counted;
  }
};

// search_one_pass() with the filter of `Bits`.
template <class S, class Bits>
size_t search_by_filter(const WordSet *set, const Bounds &bounds,
                        const char *chars, size_t length, int32_t *counts,
                        MatchedLine on_line, void *user) {
  FilterFinder<S, Bits> finder(
      set, bounds, reinterpret_cast<const unsigned char *>(chars), length);
  return search_one_pass<S>(set, bounds, chars, length, counts, on_line, user,
                            finder);
}

// The search over one buffer, for the scans of one instruction set.
template <class S>
size_t search_lines(const WordSet *set, const char *chars, size_t length,
                    SearchEdges edges, int32_t *counts, MatchedLine on_line,
                    void *user) {
  const Bounds bounds = {set->whole_words, edges.open_start, edges.open_end};
  if (set->one_pass && set->slots != nullptr) {
    const WordSlots &slots = *set->slots;
    typedef typename S::Lanes V;
    if constexpr (V::kHasLookup) {
      if (slots.has_prints && !set->has_empty) {
        return slots.print_bytes == 3
                   ? search_by_filter<S, PrintBits<V, 3>>(
                         set, bounds, chars, length, counts, on_line, user)
                   : search_by_filter<S, PrintBits<V, kPrints>>(
                         set, bounds, chars, length, counts, on_line, user);
      }
    }
    if (slots.step == 1) {
      return search_by_filter<S, StepBits<1, true>>(set, bounds, chars, length,
                                                    counts, on_line, user);
    }
    if (slots.has_pairs) {
      return search_by_filter<S, StepBits<2, true>>(set, bounds, chars, length,
                                                    counts, on_line, user);
    }
    if (slots.step == 2) {
      return search_by_filter<S, StepBits<2, false>>(set, bounds, chars, length,
                                                     counts, on_line, user);
    }
    return search_by_filter<S, StepBits<4, false>>(set, bounds, chars, length,
                                                   counts, on_line, user);
  }
  const unsigned char *data = reinterpret_cast<const unsigned char *>(chars);
  const uint32_t word_count = set->count;
  // next[w]: where word w next occurs at or after the current line start,
  // or kNotFound. A word is searched again only once the line holding its
  // occurrence is done, so each word's scan moves forward only.
  PerWord<8> places(word_count);
  size_t *next = places.values;
  for (uint32_t w = 0; w < word_count; ++w) {
    const SearchWord &word = set->words[w];
    next[w] = word.searchable ? S::find_word(word, bounds, data, 0, length)
                              : kNotFound;
  }

  size_t cursor = 0;   // the start of the first line not yet passed
  int64_t number = 1;  // the number of the line at `cursor`
  size_t matched = 0;
  for (;;) {
    size_t hit;
    if (set->has_empty) {
      if (!line_exists_at(cursor, length)) {
        break;
      }
      hit = cursor;
    } else {
      hit = kNotFound;
      for (uint32_t w = 0; w < word_count; ++w) {
        hit = next[w] < hit ? next[w] : hit;
      }
      if (hit == kNotFound) {
        break;
      }
    }
    // Line numbers are counted only up to a matching line, never for the
    // stretches after the last one.
    size_t start = S::line_start_before(data, cursor, hit);
    number += static_cast<int64_t>(S::count_line_ends(data, cursor, start));
    size_t end = S::line_end_from(data, hit, length);
    const bool empty_counts =
        set->has_empty &&
        (!bounds.whole ||
         empty_word_stands_alone(bounds, data, start, end, length));
    bool any = false;
    for (uint32_t w = 0; w < word_count; ++w) {
      if (set->words[w].length == 0 ? empty_counts : next[w] < end) {
        ++counts[w];
        any = true;
      }
    }
    // Only a line of the empty word's, with whole words, can hold none.
    if (any) {
      on_line(user, chars + start, end - start, number);
      ++matched;
    }
    if (end >= length) {
      break;
    }
    // Past the line end: one byte, or two for CR LF. data[end + 1] is at
    // most the first spare byte.
    cursor = end + line_end_length(data + end);
    ++number;
    for (uint32_t w = 0; w < word_count; ++w) {
      if (next[w] < end) {
        next[w] = S::find_word(set->words[w], bounds, data, cursor, length);
      }
    }
  }
  return matched;
}

// ---- Spans ------------------------------------------------------------------

// Calls add(w, start) for every word w of `set` that occurs at `start` in
// the `length` bytes at `data` and counts under `bounds`, through the
// slots of the positions the filter of `Bits` passes: each occurrence at
// least once, in no order.
template <class S, class Bits, class Add>
void spans_by_filter(const WordSet *set, const Bounds &bounds,
                     const unsigned char *data, size_t length, Add add) {
  typedef OnePass<S> Pass;
  FilterFinder<S, Bits> finder(set, bounds, data, length);
  const WordSlots &slots = *set->slots;
  auto slot_spans = [&](uint32_t slot, size_t at) {
    if (slots.used[slot] == 0) {
      return;
    }
    for (uint32_t e = slots.starts[slot]; e < slots.starts[slot + 1]; ++e) {
      const SlotEntry &entry = slots.entries[e];
      if (Pass::entry_matches(set, bounds, entry, data, at, length)) {
        add(entry.word, at - entry.anchor);
      }
    }
  };
  for (size_t at = finder.take_before(length); at != kNotFound;
       at = finder.take_before(length)) {
    slot_spans(gram_slot(data + at), at);
    if (slots.has_pairs) {
      slot_spans(pair_slot(data + at), at);
    }
  }
}

// Calls add(w, start) for every occurrence of a word of `set` that counts
// under `bounds` in the `length` bytes at `data` and starts at or after
// `from`, the way the set searches: word by word, or through its index by
// the step filter, which needs no table look-ups. An occurrence may come
// more than once, and they come in no order.
template <class S, class Add>
void find_spans(const WordSet *set, const Bounds &bounds,
                const unsigned char *data, size_t length, size_t from,
                Add add) {
  if (set->one_pass && set->slots != nullptr) {
    const WordSlots &slots = *set->slots;
    if (slots.step == 1) {
      spans_by_filter<S, StepBits<1, true>>(set, bounds, data, length, add);
    } else if (slots.has_pairs) {
      spans_by_filter<S, StepBits<2, true>>(set, bounds, data, length, add);
    } else if (slots.step == 2) {
      spans_by_filter<S, StepBits<2, false>>(set, bounds, data, length, add);
    } else {
      spans_by_filter<S, StepBits<4, false>>(set, bounds, data, length, add);
    }
    return;
  }
  for (uint32_t w = 0; w < set->count; ++w) {
    const SearchWord &word = set->words[w];
    if (!word.searchable) {
      continue;
    }
    for (size_t at = S::find_word(word, bounds, data, from, length);
         at != kNotFound;
         at = S::find_word(word, bounds, data, at + 1, length)) {
      add(w, at);
    }
  }
}

}  // namespace

#endif  // SRCSEARCH_APP_SEARCH_KERNELS_H_
