#include "app/search.h"

#include <cstdlib>
#include <cstring>

#include "platform/alloc.h"

#if defined(__SSE2__) || defined(_M_X64) || \
    (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define SRCSEARCH_SSE2 1
#endif

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

// A word prepared for the block filter and the exact compare. Folding works
// by OR-ing 0x20 into the haystack byte only where the word holds a letter:
// for a letter, `byte | 0x20` equals its lower-case form exactly when the
// byte is that letter in either case, and every other byte is compared as
// it is, so the compare is exact without a folding table.
struct SearchWord {
  unsigned char *folded;  // the word, 'A'..'Z' as 'a'..'z', then 0 padding
  unsigned char *bits;    // 0x20 where the word holds a letter, else 0
  size_t length;          // the word's length in bytes
  size_t first;           // the two positions the block filter tests
  size_t last;
  int searchable;  // 0 for the empty word and words with CR or LF
};

namespace {

constexpr size_t kNotFound = SIZE_MAX;
constexpr size_t kBlock = 16;

bool is_letter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_line_end_byte(unsigned char c) {
  return c == '\n' || c == '\r' || c == '\0';
}

#ifdef SRCSEARCH_SSE2
unsigned lowest_bit(unsigned mask) {
#if defined(_MSC_VER) && !defined(__clang__)
  unsigned long index;
  _BitScanForward(&index, mask);
  return index;
#else
  return static_cast<unsigned>(__builtin_ctz(mask));
#endif
}

unsigned highest_bit(unsigned mask) {
#if defined(_MSC_VER) && !defined(__clang__)
  unsigned long index;
  _BitScanReverse(&index, mask);
  return index;
#else
  return 31u - static_cast<unsigned>(__builtin_clz(mask));
#endif
}
#endif

// Whether the word occurs at `at`; the caller has checked that the whole
// word fits in the data.
bool matches_at(const SearchWord &word, const unsigned char *at) {
#ifdef SRCSEARCH_SSE2
  // Whole blocks of the word at a time; the last block reaches past the
  // word into the padding (the compare there is masked off) and at most 15
  // bytes past the data, into its spare bytes.
  for (size_t i = 0; i < word.length; i += kBlock) {
    __m128i hay = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + i));
    __m128i bits =
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(word.bits + i));
    __m128i want =
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(word.folded + i));
    unsigned equal = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(hay, bits), want)));
    size_t left = word.length - i;
    unsigned needed = left >= kBlock ? 0xFFFFu : (1u << left) - 1;
    if ((equal & needed) != needed) {
      return false;
    }
  }
  return true;
#else
  for (size_t i = 0; i < word.length; ++i) {
    if ((at[i] | word.bits[i]) != word.folded[i]) {
      return false;
    }
  }
  return true;
#endif
}

// Returns the first position at or after `from` where `word` occurs whole
// within the `length` bytes of data, or kNotFound.
size_t find_word(const SearchWord &word, const unsigned char *data, size_t from,
                 size_t length) {
  if (word.length > length || from > length - word.length) {
    return kNotFound;
  }
  const size_t last_start = length - word.length;
#ifdef SRCSEARCH_SSE2
  // Two bytes of the word tested at 16 start positions at once; only the
  // positions where both agree are compared in full. The loads reach at
  // most 15 bytes past the data, into its spare bytes.
  const __m128i first_bits =
      _mm_set1_epi8(static_cast<char>(word.bits[word.first]));
  const __m128i first_want =
      _mm_set1_epi8(static_cast<char>(word.folded[word.first]));
  const __m128i last_bits =
      _mm_set1_epi8(static_cast<char>(word.bits[word.last]));
  const __m128i last_want =
      _mm_set1_epi8(static_cast<char>(word.folded[word.last]));
  for (size_t at = from; at <= last_start; at += kBlock) {
    __m128i first = _mm_loadu_si128(
        reinterpret_cast<const __m128i *>(data + at + word.first));
    __m128i last = _mm_loadu_si128(
        reinterpret_cast<const __m128i *>(data + at + word.last));
    __m128i both = _mm_and_si128(
        _mm_cmpeq_epi8(_mm_or_si128(first, first_bits), first_want),
        _mm_cmpeq_epi8(_mm_or_si128(last, last_bits), last_want));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(both));
    while (mask != 0) {
      size_t candidate = at + lowest_bit(mask);
      if (candidate > last_start) {
        return kNotFound;
      }
      if (matches_at(word, data + candidate)) {
        return candidate;
      }
      mask &= mask - 1;
    }
  }
  return kNotFound;
#else
  const unsigned char first_bits = word.bits[word.first];
  const unsigned char first_want = word.folded[word.first];
  for (size_t at = from; at <= last_start; ++at) {
    if ((data[at + word.first] | first_bits) == first_want &&
        matches_at(word, data + at)) {
      return at;
    }
  }
  return kNotFound;
#endif
}

#ifdef SRCSEARCH_SSE2
// The line-end bytes of one block as a bit mask: LF, CR and NUL.
unsigned line_end_mask(__m128i block) {
  __m128i ends =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('\n')),
                                _mm_cmpeq_epi8(block, _mm_set1_epi8('\r'))),
                   _mm_cmpeq_epi8(block, _mm_setzero_si128()));
  return static_cast<unsigned>(_mm_movemask_epi8(ends));
}
#endif

// Returns the position of the first line-end byte at or after `at`. The
// spare byte after the data is 0, so the scan always stops by `length`.
size_t line_end_from(const unsigned char *data, size_t at, size_t length) {
#ifdef SRCSEARCH_SSE2
  for (;; at += kBlock) {
    unsigned mask = line_end_mask(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + at)));
    if (mask != 0) {
      size_t end = at + lowest_bit(mask);
      return end < length ? end : length;
    }
  }
#else
  while (at < length && !is_line_end_byte(data[at])) {
    ++at;
  }
  return at;
#endif
}

// Returns where the line that holds position `at` starts: just behind the
// last line-end byte in [floor, at), or `floor` when there is none. `floor`
// is a line start, so that byte is never the LF of a CR LF pair whose CR
// lies before it.
size_t line_start_before(const unsigned char *data, size_t floor, size_t at) {
#ifdef SRCSEARCH_SSE2
  while (at - floor >= kBlock) {
    unsigned mask = line_end_mask(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + at - kBlock)));
    if (mask != 0) {
      return at - kBlock + highest_bit(mask) + 1;
    }
    at -= kBlock;
  }
#endif
  while (at > floor && !is_line_end_byte(data[at - 1])) {
    --at;
  }
  return at;
}

// Returns the number of line ends in [from, to), where both are line
// starts: every LF and NUL, and every CR that no LF follows (a CR LF pair
// is one line end, counted at its LF). Reads data[to], which exists.
size_t count_line_ends(const unsigned char *data, size_t from, size_t to) {
  size_t count = 0;
  size_t at = from;
#ifdef SRCSEARCH_SSE2
  // Each block adds 1 per line end to byte-wide counters, which are summed
  // before they can overflow: that keeps the inner loop free of
  // horizontal adds.
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i zero = _mm_setzero_si128();
  while (to - at >= kBlock) {
    size_t blocks = (to - at) / kBlock;
    if (blocks > 255) {
      blocks = 255;
    }
    __m128i counters = zero;
    for (size_t b = 0; b < blocks; ++b, at += kBlock) {
      __m128i here =
          _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + at));
      __m128i next =
          _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + at + 1));
      __m128i ends =
          _mm_or_si128(_mm_cmpeq_epi8(here, lf), _mm_cmpeq_epi8(here, zero));
      __m128i lone_cr =
          _mm_andnot_si128(_mm_cmpeq_epi8(next, lf), _mm_cmpeq_epi8(here, cr));
      counters = _mm_sub_epi8(counters, _mm_or_si128(ends, lone_cr));
    }
    __m128i sums = _mm_sad_epu8(counters, zero);
    count += static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
#endif
  for (; at < to; ++at) {
    unsigned char c = data[at];
    if (c == '\n' || c == '\0' || (c == '\r' && data[at + 1] != '\n')) {
      ++count;
    }
  }
  return count;
}

// Whether a line starts at `at`: some byte is left, unless it is a lone CR
// that is the last byte, which ends an empty line that does not count.
bool line_exists_at(const unsigned char *data, size_t at, size_t length) {
  return at < length && !(at == length - 1 && data[at] == '\r');
}

// Fills `word` for the search of `text`.
void prepare_word(SearchWord *word, const char *text) {
  size_t length = strlen(text);
  size_t padded = size_add(length, kBlock);
  word->folded = static_cast<unsigned char *>(xmalloc(padded));
  word->bits = static_cast<unsigned char *>(xmalloc(padded));
  memset(word->folded, 0, padded);
  memset(word->bits, 0, padded);
  word->length = length;
  word->searchable = length > 0;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') {
      word->searchable = 0;  // no line holds a line end
    }
    word->bits[i] = is_letter(c) ? 0x20 : 0;
    word->folded[i] = static_cast<unsigned char>(c | word->bits[i]);
  }
  word->first = 0;
  word->last = length > 0 ? length - 1 : 0;
}

}  // namespace

WordSet word_set_make(DynArray terms) {
  WordSet set;
  set.count = terms.count;
  set.has_empty = 0;
  set.words = static_cast<SearchWord *>(
      xmalloc(size_mul(terms.count, sizeof(SearchWord))));
  for (uint32_t w = 0; w < terms.count; ++w) {
    const char *text = static_cast<char **>(terms.data)[w];
    prepare_word(&set.words[w], text);
    if (set.words[w].length == 0) {
      set.has_empty = 1;
    }
  }
  return set;
}

void word_set_free(WordSet set) {
  for (uint32_t w = 0; w < set.count; ++w) {
    free(set.words[w].folded);
    free(set.words[w].bits);
  }
  free(set.words);
}

size_t search_buffer(const WordSet *set, const char *chars, size_t length,
                     int32_t *counts, MatchedLine on_line, void *user) {
  const unsigned char *data = reinterpret_cast<const unsigned char *>(chars);
  const uint32_t word_count = set->count;
  // next[w]: where word w next occurs at or after the current line start,
  // or kNotFound. A word is searched again only once the line holding its
  // occurrence is done, so each word's scan moves forward only.
  size_t stack_next[8];
  size_t *next = word_count <= 8 ? stack_next
                                 : static_cast<size_t *>(xmalloc(
                                       size_mul(word_count, sizeof(size_t))));
  for (uint32_t w = 0; w < word_count; ++w) {
    const SearchWord &word = set->words[w];
    next[w] = word.searchable ? find_word(word, data, 0, length) : kNotFound;
  }

  size_t cursor = 0;   // the start of the first line not yet passed
  int64_t number = 1;  // the number of the line at `cursor`
  size_t matched = 0;
  for (;;) {
    size_t hit;
    if (set->has_empty) {
      if (!line_exists_at(data, cursor, length)) {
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
    size_t start = line_start_before(data, cursor, hit);
    number += static_cast<int64_t>(count_line_ends(data, cursor, start));
    size_t end = line_end_from(data, hit, length);
    for (uint32_t w = 0; w < word_count; ++w) {
      if (set->words[w].length == 0 || next[w] < end) {
        ++counts[w];
      }
    }
    on_line(user, chars + start, end - start, number);
    ++matched;
    if (end >= length) {
      break;
    }
    // Past the line end: one byte, or two for CR LF. data[end + 1] is at
    // most the first spare byte.
    cursor = end + 1 + (data[end] == '\r' && data[end + 1] == '\n' ? 1 : 0);
    ++number;
    for (uint32_t w = 0; w < word_count; ++w) {
      if (next[w] < end) {
        next[w] = find_word(set->words[w], data, cursor, length);
      }
    }
  }
  if (next != stack_next) {
    free(next);
  }
  return matched;
}
