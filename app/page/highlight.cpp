// SPDX-License-Identifier: MIT
#include "app/page/highlight.h"

#include <cstdlib>
#include <cstring>

#include "app/page/escape.h"
#include "platform/alloc.h"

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

// Whether the `length` bytes at `text` equal the folded `word` once folded.
inline bool equal_folded(const unsigned char *text, const char *word,
                         size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (fold(text[i]) != static_cast<unsigned char>(word[i])) {
      return false;
    }
  }
  return true;
}

// Returns the length of the longest word that starts at `text`, whose
// first byte folds to `c`, within `available` bytes; 0 when none does.
// Words that share a first byte are ordered longest first, so the first
// match is the longest.
inline size_t match_at(const HighlightWords &words, unsigned c,
                       const unsigned char *text, size_t available) {
  for (uint32_t k = words.first[c]; k < words.first[c + 1]; ++k) {
    const HighlightWord &word = words.words[k];
    if (word.length <= available &&
        equal_folded(text + 1, word.folded + 1, word.length - 1)) {
      return word.length;
    }
  }
  return 0;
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

HighlightWords highlight_words_make(DynArray terms) {
  HighlightWords words;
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
      folded[i] = static_cast<char>(fold(static_cast<unsigned char>(term[i])));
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
}

HighlightState highlight_state_init(void) {
  HighlightState state;
  state.covered = 0;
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
  // A match that starts before `limit` lies wholly in the text, so every
  // byte before `limit` is known to be marked or not.
  const size_t keep = words.longest > 0 ? words.longest - 1 : 0;
  const size_t limit = last ? length : length > keep ? length - keep : 0;
  size_t written = 0;                 // bytes of `text` written out
  size_t cover_end = state->covered;  // a mark is open while > i
  for (size_t i = 0; i < limit;) {
    const unsigned c = fold(in[i]);
    if (cover_end <= i && words.first[c] == words.first[c + 1]) {
      ++i;
      continue;
    }
    const size_t match = match_at(words, c, in + i, length - i);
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
  *consumed = limit;
  return out;
}
