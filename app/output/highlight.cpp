// SPDX-License-Identifier: MIT
#include "app/output/highlight.h"

#include <cstdlib>
#include <cstring>

#include "app/output/escape.h"
#include "platform/alloc.h"
#include "platform/bit_scan.h"

#if !defined(SRCSEARCH_NO_SIMD) && (defined(__SSE2__) || defined(_M_X64) || \
                                    (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#include <emmintrin.h>
#define SRCSEARCH_HIGHLIGHT_SSE2 1
#endif

namespace {

constexpr char kMarkOpen[] = "<b>";
constexpr char kMarkClose[] = "</b>";
// The bytes of one mark's open and close.
constexpr size_t kMarkBytes = sizeof kMarkOpen - 1 + sizeof kMarkClose - 1;

template <size_t N>
char *put_markup(char *out, const char (&markup)[N]) {
  memcpy(out, markup, N - 1);
  return out + (N - 1);
}

// The search's folding: the 26 ASCII letters to lower case.
inline unsigned char fold(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// `c` as the words are held: folded unless the case is matched.
inline unsigned char as_held(const HighlightWords &words, unsigned char c) {
  return words.match.match_case ? c : fold(c);
}

// Whether `c` is a byte of a word for the whole-word test, as the search
// tells them: an ASCII letter, a digit or '_'.
inline bool is_word_byte(unsigned char c) {
  const unsigned char lower = fold(c);
  return (lower >= 'a' && lower <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether the `length` bytes at `text` equal `word` once held as it is.
inline bool equal_held(const HighlightWords &words, const unsigned char *text,
                       const char *word, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (as_held(words, text[i]) != static_cast<unsigned char>(word[i])) {
      return false;
    }
  }
  return true;
}

// Returns the length of the longest word that starts at `text[at]`, whose
// first byte is held as `c`, within the `length` bytes of `text`; 0 when
// none does. With whole words a match counts only where no word byte lies
// right before it (`word_before` at `at` 0) or right after it (the end of
// `text` counting as none: the caller keeps back a byte where the line
// goes on). Words that share a first byte are ordered longest first, so
// the first match is the longest.
inline size_t match_at(const HighlightWords &words, unsigned c,
                       const unsigned char *text, size_t at, size_t length,
                       bool word_before) {
  const bool whole = words.match.whole_words != 0;
  if (whole && (at == 0 ? word_before : is_word_byte(text[at - 1]))) {
    return 0;
  }
  for (uint32_t k = words.first[c]; k < words.first[c + 1]; ++k) {
    const HighlightWord &word = words.words[k];
    const size_t end = at + word.length;
    if (word.length <= length - at &&
        equal_held(words, text + at + 1, word.folded + 1, word.length - 1) &&
        (!whole || end == length || !is_word_byte(text[end]))) {
      return word.length;
    }
  }
  return 0;
}

// Returns the first position from `at` on, and before `limit`, where a
// word may start, or `limit` when there is none; `length` bytes may be
// read. A position it returns is only a candidate: match_at() decides.
inline size_t next_start(const HighlightWords &words, const unsigned char *in,
                         size_t at, size_t limit, size_t length) {
#ifdef SRCSEARCH_HIGHLIGHT_SSE2
  if (words.pair_count > 0) {
    __m128i first[kHighlightPairs];
    __m128i first_fold[kHighlightPairs];
    __m128i second[kHighlightPairs];
    __m128i second_fold[kHighlightPairs];
    for (uint32_t p = 0; p < words.pair_count; ++p) {
      const HighlightPair &pair = words.pairs[p];
      first[p] = _mm_set1_epi8(static_cast<char>(pair.bytes[0]));
      first_fold[p] = _mm_set1_epi8(static_cast<char>(pair.fold[0]));
      second[p] = _mm_set1_epi8(static_cast<char>(pair.bytes[1]));
      second_fold[p] = _mm_set1_epi8(static_cast<char>(pair.fold[1]));
    }
    // The second byte of a position is read one byte further on.
    while (at < limit && length - at >= 17) {
      const __m128i here =
          _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + at));
      const __m128i next =
          _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + at + 1));
      __m128i found = _mm_setzero_si128();
      for (uint32_t p = 0; p < words.pair_count; ++p) {
        __m128i match =
            _mm_cmpeq_epi8(_mm_or_si128(here, first_fold[p]), first[p]);
        if (!words.pairs[p].one_byte) {
          match = _mm_and_si128(
              match,
              _mm_cmpeq_epi8(_mm_or_si128(next, second_fold[p]), second[p]));
        }
        found = _mm_or_si128(found, match);
      }
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(found));
      if (mask != 0) {
        const size_t candidate = at + lowest_bit(mask);
        return candidate < limit ? candidate : limit;
      }
      at += 16;
    }
  }
#else
  (void)length;  // only the vector test reads ahead
#endif
  while (at < limit) {
    const unsigned c = as_held(words, in[at]);
    if (words.first[c] != words.first[c + 1]) {
      return at;
    }
    ++at;
  }
  return limit;
}

// Fills the pairs of the vector test from the words, when they start with
// no more than kHighlightPairs different pairs.
void make_pairs(HighlightWords *words) {
  words->pair_count = 0;
  for (uint32_t k = 0; k < words->count; ++k) {
    const HighlightWord &word = words->words[k];
    HighlightPair pair;
    pair.one_byte = word.length == 1;
    for (int i = 0; i < 2; ++i) {
      const unsigned char c = pair.one_byte && i == 1
                                  ? 0
                                  : static_cast<unsigned char>(word.folded[i]);
      pair.bytes[i] = c;
      pair.fold[i] =
          !words->match.match_case && c >= 'a' && c <= 'z' ? 0x20 : 0;
    }
    bool known = false;
    for (uint32_t p = 0; p < words->pair_count && !known; ++p) {
      const HighlightPair &held = words->pairs[p];
      known = held.one_byte == pair.one_byte &&
              memcmp(held.bytes, pair.bytes, 2) == 0;
    }
    if (known) {
      continue;
    }
    if (words->pair_count == kHighlightPairs) {
      words->pair_count = 0;
      return;
    }
    words->pairs[words->pair_count++] = pair;
  }
}

// qsort() order of the words: by first byte, then longest first, then by
// their bytes, so that the order never depends on the sort.
int compare_words(const void *a, const void *b) {
  const HighlightWord *x = static_cast<const HighlightWord *>(a);
  const HighlightWord *y = static_cast<const HighlightWord *>(b);
  const unsigned char cx = static_cast<unsigned char>(x->folded[0]);
  const unsigned char cy = static_cast<unsigned char>(y->folded[0]);
  if (cx != cy) {
    return cx < cy ? -1 : 1;
  }
  if (x->length != y->length) {
    return x->length > y->length ? -1 : 1;
  }
  return memcmp(x->folded, y->folded, x->length);
}

}  // namespace

HighlightWords highlight_words_make(DynArray terms, WordMatch match) {
  HighlightWords words;
  words.match = match;
  words.words = static_cast<HighlightWord *>(platform_xmalloc(
      platform_size_mul(terms.count + size_t{1}, sizeof(HighlightWord))));
  words.count = 0;
  words.longest = 0;
  for (uint32_t t = 0; t < terms.count; ++t) {
    const char *term = static_cast<char **>(terms.data)[t];
    const size_t length = strlen(term);
    if (length == 0) {
      continue;
    }
    char *folded = static_cast<char *>(platform_xmalloc(length + 1));
    for (size_t i = 0; i <= length; ++i) {
      folded[i] = static_cast<char>(
          as_held(words, static_cast<unsigned char>(term[i])));
    }
    words.words[words.count].folded = folded;
    words.words[words.count].length = length;
    ++words.count;
    if (length > words.longest) {
      words.longest = length;
    }
  }
  qsort(words.words, words.count, sizeof(HighlightWord), compare_words);
  uint32_t k = 0;
  for (unsigned c = 0; c <= 256; ++c) {
    while (c < 256 && k < words.count &&
           static_cast<unsigned char>(words.words[k].folded[0]) < c) {
      ++k;
    }
    words.first[c] = c < 256 ? k : words.count;
  }
  make_pairs(&words);
  return words;
}

void highlight_words_free(HighlightWords *words) {
  for (uint32_t k = 0; k < words->count; ++k) {
    free(words->words[k].folded);
  }
  free(words->words);
  words->words = nullptr;
  words->count = 0;
  words->longest = 0;
  words->pair_count = 0;
}

HighlightState highlight_state_init(void) {
  HighlightState state;
  state.covered = 0;
  state.word_before = false;
  return state;
}

size_t highlight_room(size_t length) {
  return platform_size_add(
      platform_size_add(escaped_room(length),
                        platform_size_mul(length, kMarkBytes)),
      sizeof kMarkClose - 1);
}

char *highlight_put(char *out, const HighlightWords &words, const char *text,
                    size_t length, bool last, HighlightState *state,
                    size_t *consumed) {
  const unsigned char *in = reinterpret_cast<const unsigned char *>(text);
  // A match that starts before `limit` lies wholly in the text, and with
  // whole words so does the byte after it, so every byte before `limit` is
  // known to be marked or not.
  const size_t keep = words.longest == 0        ? 0
                      : words.match.whole_words ? words.longest
                                                : words.longest - 1;
  const size_t limit = last ? length : length > keep ? length - keep : 0;
  size_t written = 0;                 // bytes of `text` written out
  size_t cover_end = state->covered;  // a mark is open while > i
  for (size_t i = 0; i < limit;) {
    if (cover_end <= i) {
      i = next_start(words, in, i, limit, length);
      if (i == limit) {
        break;
      }
    }
    const size_t match = match_at(words, as_held(words, in[i]), in, i, length,
                                  state->word_before);
    if (cover_end <= i) {
      if (match == 0) {
        ++i;
        continue;
      }
      out = put_escaped(out, text + written, i - written);
      out = put_markup(out, kMarkOpen);
      written = i;
    }
    if (i + match > cover_end) {
      cover_end = i + match;
    }
    ++i;
    if (i == cover_end) {
      out = put_escaped(out, text + written, i - written);
      out = put_markup(out, kMarkClose);
      written = i;
    }
  }
  out = put_escaped(out, text + written, limit - written);
  state->covered = cover_end > limit ? cover_end - limit : 0;
  if (limit > 0) {
    state->word_before = is_word_byte(in[limit - 1]);
  }
  *consumed = limit;
  return out;
}
