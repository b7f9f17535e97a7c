// SPDX-License-Identifier: MIT
#include "app/search/search.h"

#include <cstdlib>
#include <cstring>

#include "app/search/kernels.h"
#include "platform/alloc.h"
#include "platform/simd.h"
#include "platform/tool_io.h"

namespace {

// Up to this many words that can match, one scan per word costs less than
// one pass for all of them: bench/search_bench.cpp (BM_SearchFiles) finds
// where the two cross on kernel sources. The one pass that looks at every
// fourth position (words of seven bytes or more) costs less, so it pays
// from fewer words; the one that looks only at the positions the nibble
// filter passes, from three.
constexpr uint32_t kFewWords = 6;
constexpr uint32_t kFewCheapWords = 3;
constexpr uint32_t kFewNibbleWords = 2;

// The scans every processor of the target can run: platform/simd.h's
// widest lanes (SSE2, NEON, or one byte a step where it knows no vector
// unit).
typedef Scan<BaseLanes> PortableScan;

bool is_letter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Bytes of C source text from the most frequent to the least, letters in
// lower case standing for both cases (measured on the Linux sources).
// Bytes not listed are rarer than all of these.
const char kByteFrequency[] =
    " et_r\tisa\nnc0odlpumf,x)(g;hvb*-=k>1w2y.{}/"
    "3\"48q[]&659z:7<+#%|!\\j@'?~^$`";

// How common the byte `c` is, a letter in either case counting as its
// lower-case form: 0 for the most frequent byte, higher for rarer ones.
size_t byte_rarity(unsigned char c) {
  if (is_letter(c)) {
    c = static_cast<unsigned char>(c | 0x20);
  }
  const char *found = c != 0 ? strchr(kByteFrequency, c) : nullptr;
  return found != nullptr ? static_cast<size_t>(found - kByteFrequency)
                          : sizeof kByteFrequency;
}

// Sets the two positions the filter tests to the word's two rarest bytes,
// so that fewer start positions pass the filter and need a full compare.
void choose_filter(SearchWord *word) {
  size_t rarest = 0;
  for (size_t i = 1; i < word->length; ++i) {
    if (byte_rarity(word->folded[i]) > byte_rarity(word->folded[rarest])) {
      rarest = i;
    }
  }
  size_t second = rarest == 0 && word->length > 1 ? 1 : 0;
  for (size_t i = 0; i < word->length; ++i) {
    if (i != rarest &&
        byte_rarity(word->folded[i]) > byte_rarity(word->folded[second])) {
      second = i;
    }
  }
  word->first = rarest < second ? rarest : second;
  word->last = rarest < second ? second : rarest;
}

// Fills `word` for the search of `text`, its letters folded unless
// `match_case`.
void prepare_word(SearchWord *word, const char *text, int match_case) {
  size_t length = strlen(text);
  size_t padded = platform_size_add(length, kWordPadding);
  word->folded = static_cast<unsigned char *>(platform_xmalloc(padded));
  word->bits = static_cast<unsigned char *>(platform_xmalloc(padded));
  memset(word->folded, 0, padded);
  memset(word->bits, 0, padded);
  word->length = length;
  word->searchable = length > 0;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') {
      word->searchable = 0;  // no line holds a line end
    }
    word->bits[i] = is_letter(c) && !match_case ? 0x20 : 0;
    word->folded[i] = static_cast<unsigned char>(c | word->bits[i]);
  }
  word->first = 0;
  word->last = 0;
  choose_filter(word);
}

// How rare in C text the `span` bytes of `word` from offset `at` are
// likely to be, taking bytes to be as rare as the product of their ranks:
// higher for rarer.
uint64_t bytes_rarity(const SearchWord &word, size_t at, size_t span) {
  uint64_t score = 1;
  for (size_t j = 0; j < span; ++j) {
    score *= byte_rarity(word.folded[at + j] | 0x20) + 1;
  }
  return score;
}

// The offset of the `span` adjacent bytes of `word` that are likely rarest
// in C text (bytes_rarity()).
size_t choose_anchor(const SearchWord &word, size_t span) {
  size_t best = 0;
  uint64_t best_score = 0;
  for (size_t i = 0; i + span <= word.length; ++i) {
    const uint64_t score = bytes_rarity(word, i, span);
    if (score > best_score) {
      best = i;
      best_score = score;
    }
  }
  return best;
}

// A four-byte sequence frequent in C text: its bytes (ORed with 0x20) read
// as a little-endian number, and the base-2 logarithm of its count.
struct CommonGram {
  uint32_t bytes;
  uint8_t weight;
};

#include "app/search/common_grams.inc"

// Every four-byte slot has about this many hits in the text the common
// sequences were counted in, from the many rarer sequences that hash
// anywhere: what a slot without a common sequence costs.
constexpr uint64_t kRareGramHits = uint64_t{1} << 13;

// Returns a new array of kGramSlots expected hits per four-byte slot: the
// counts of the common sequences filed under it, on kRareGramHits. Free it
// with free().
uint64_t *make_gram_slot_hits(void) {
  uint64_t *hits = static_cast<uint64_t *>(
      platform_xmalloc(platform_size_mul(kGramSlots, sizeof(uint64_t))));
  for (uint32_t s = 0; s < kGramSlots; ++s) {
    hits[s] = kRareGramHits;
  }
  for (const CommonGram &gram : kCommonGrams) {
    // The bytes in memory order, whatever the host's byte order.
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(gram.bytes),
        static_cast<unsigned char>(gram.bytes >> 8),
        static_cast<unsigned char>(gram.bytes >> 16),
        static_cast<unsigned char>(gram.bytes >> 24)};
    hits[gram_slot(bytes)] += uint64_t{1} << gram.weight;
  }
  return hits;
}

// The most four-byte slots a word is filed under: one per position the
// step filter may look at first within an occurrence.
constexpr uint32_t kMostPlaces = 4;

// Where a word of five bytes or more is filed: the offsets of the four-byte
// sequences in it whose slots it is filed under, one in each class of
// offsets modulo the step, so that a filter looking at every step-th
// position meets one of them in every occurrence.
struct GramPlaces {
  size_t at[kMostPlaces];
};

// Chooses where a word of five bytes or more is filed for a filter that
// looks at every `span`-th position: in each class of offsets modulo
// `span`, the offset whose slot's expected hits in C text, times the words
// it serves with this one, are fewest, so that few positions pass the
// filter and each needs few compares; a common piece of identifiers
// ("lock", "_irq") is avoided where the class has a rarer one, typically
// where two pieces meet. `filed[s]` counts the words filed under slot s so
// far. Ties go to the rarer bytes. Returns the chosen offset whose slot
// expects the fewest hits: the anchor the nibble filter tests.
size_t choose_gram_places(const SearchWord &word, uint32_t span,
                          const uint64_t *hits, const uint32_t *filed,
                          GramPlaces *places) {
  size_t anchor = 0;
  uint64_t anchor_hits = UINT64_MAX;
  for (uint32_t r = 0; r < span; ++r) {
    size_t best = r;
    uint64_t best_cost = UINT64_MAX;
    uint64_t best_rarity = 0;
    uint64_t best_hits = UINT64_MAX;
    for (size_t i = r; i + 4 <= word.length; i += span) {
      const uint32_t slot = gram_slot(word.folded + i);
      const uint64_t cost = hits[slot] * (filed[slot] + 1);
      const uint64_t rarity = bytes_rarity(word, i, 4);
      if (cost < best_cost || (cost == best_cost && rarity > best_rarity)) {
        best = i;
        best_cost = cost;
        best_rarity = rarity;
        best_hits = hits[slot];
      }
    }
    places->at[r] = best;
    if (best_hits < anchor_hits) {
      anchor = best;
      anchor_hits = best_hits;
    }
  }
  return anchor;
}

// Calls file(slot, anchor) for every slot under which `word` is filed:
// for a word of five bytes or more, the four-byte slots of the first
// `span` offsets of `places` (chosen by choose_gram_places()); for three or
// four bytes, the pair slots at `anchor` (its rarest three bytes, by
// choose_anchor()) and one byte on; its pair for a word of two bytes,
// every pair it begins for a word of one.
template <class F>
void for_each_slot(const SearchWord &word, size_t anchor,
                   const GramPlaces &places, uint32_t span, F file) {
  if (word.length == 1) {
    unsigned char pair[2] = {word.folded[0], 0};
    for (uint32_t second = 0; second < 256; ++second) {
      if ((second & 0x20) != 0) {
        pair[1] = static_cast<unsigned char>(second);
        file(pair_slot(pair), 0);
      }
    }
    return;
  }
  if (word.length == 2) {
    file(pair_slot(word.folded), 0);
    return;
  }
  if (word.length < 5) {
    file(pair_slot(word.folded + anchor), static_cast<uint32_t>(anchor));
    file(pair_slot(word.folded + anchor + 1),
         static_cast<uint32_t>(anchor + 1));
    return;
  }
  for (uint32_t k = 0; k < span; ++k) {
    file(gram_slot(word.folded + places.at[k]),
         static_cast<uint32_t>(places.at[k]));
  }
}

// The nibble filter pays for up to this many words, against the step
// filter at step 2 and at step 4: beyond, its groups hold so many words
// that too many positions pass. bench/search_bench.cpp measures the two.
constexpr uint32_t kPrintWords = 40;
constexpr uint32_t kPrintWordsStep4 = 24;

// Up to this many words, one to a group, the nibble filter tests three
// bytes of each position, which costs less and passes few enough; with
// more words a group holds several and a fourth byte pays.
constexpr uint32_t kThreePrintWords = 8;

// Sets up the nibble filter (WordSlots::has_prints) for the words of `set`
// where it may be used: every word that can match has three bytes or more,
// filed under slots from anchors[w] (four-byte slots, or pair slots for
// three or four bytes, whose anchor holds three of the word's bytes), and
// no more of them than pay. The words go into the eight groups in the
// order of their anchors' bytes, so that a group holds words whose bytes
// are alike and few positions pass it.
void choose_prints(const WordSet &set, const size_t *anchors,
                   WordSlots *index) {
  index->has_prints = 0;
  index->print_bytes = kPrints;
  memset(index->print_low, 0, sizeof index->print_low);
  memset(index->print_high, 0, sizeof index->print_high);
  if (index->step < 2) {
    return;  // a word of one or two bytes
  }
  uint32_t *order = static_cast<uint32_t *>(platform_xmalloc(
      platform_size_mul(set.count + size_t{1}, sizeof(uint32_t))));
  uint32_t filed = 0;
  for (uint32_t w = 0; w < set.count; ++w) {
    if (set.words[w].searchable) {
      order[filed++] = w;
    }
  }
  if (filed > (index->step == 4 ? kPrintWordsStep4 : kPrintWords)) {
    free(order);
    return;
  }
  index->print_bytes =
      filed <= kThreePrintWords || index->has_pairs ? 3 : kPrints;
  // The anchor's first bytes as the filter folds them.
  auto print = [&](uint32_t w, size_t k) {
    return static_cast<unsigned char>(set.words[w].folded[anchors[w] + k] |
                                      0x20);
  };
  auto before = [&](uint32_t a, uint32_t b) {
    for (size_t k = 0; k < index->print_bytes; ++k) {
      if (print(a, k) != print(b, k)) {
        return print(a, k) < print(b, k);
      }
    }
    return false;
  };
  // Insertion sort: a few dozen words at most.
  for (uint32_t i = 1; i < filed; ++i) {
    const uint32_t word = order[i];
    uint32_t j = i;
    for (; j > 0 && before(word, order[j - 1]); --j) {
      order[j] = order[j - 1];
    }
    order[j] = word;
  }
  for (uint32_t i = 0; i < filed; ++i) {
    const unsigned char group =
        static_cast<unsigned char>(1u << (uint64_t{i} * 8 / filed));
    for (size_t k = 0; k < index->print_bytes; ++k) {
      const unsigned char c = print(order[i], k);
      index->print_low[k][c & 15] |= group;
      index->print_high[k][c >> 4] |= group;
    }
  }
  free(order);
  index->has_prints = 1;
}

// The step of the positions the filter looks at (WordSlots::step) for the
// words of `set` that can match: 4 when each has room for four four-byte
// slots, 1 when one has room for a single pair, else 2.
uint32_t choose_step(const WordSet &set) {
  uint32_t step = 4;
  for (uint32_t w = 0; w < set.count; ++w) {
    const SearchWord &word = set.words[w];
    if (!word.searchable) {
      continue;
    }
    if (word.length < 3) {
      return 1;
    }
    if (word.length < 3 + 4) {
      step = 2;
    }
  }
  return step;
}

// The entry of word `w`, `word`, filed with its anchor at `anchor`.
SlotEntry slot_entry(const SearchWord &word, uint32_t w, uint32_t anchor) {
  unsigned char head[kHeadBytes] = {};
  unsigned char fold[kHeadBytes] = {};
  unsigned char care[kHeadBytes] = {};
  for (size_t i = 0; i < kHeadBytes && i < word.length; ++i) {
    head[i] = word.folded[i];
    fold[i] = word.bits[i];
    care[i] = 0xFF;
  }
  SlotEntry entry = {w, anchor, 0, 0, 0};
  memcpy(&entry.head, head, sizeof head);
  memcpy(&entry.fold, fold, sizeof fold);
  memcpy(&entry.care, care, sizeof care);
  return entry;
}

// Sets the bits of the gram filter (WordSlots::gram_bits) for the four
// bytes at `p`, which some word is filed under.
void add_gram_bits(WordSlots *index, const unsigned char *p) {
  const unsigned bits = gram_hash(2, p);
  index->gram_bits[0][gram_hash(0, p) % 128] |=
      static_cast<unsigned char>(1u << (bits % 8));
  index->gram_bits[1][gram_hash(1, p) % 128] |=
      static_cast<unsigned char>(1u << (bits / 8 % 8));
}

// Files every word that can match under its slots; returns null when no
// word can match. With `one_slot`, for the gram filter, every such word
// has five bytes or more and is filed under the one four-byte slot that
// costs least, for a filter that looks at every position.
WordSlots *make_word_slots(const WordSet &set, bool one_slot) {
  uint32_t filed = 0;
  for (uint32_t w = 0; w < set.count; ++w) {
    filed += set.words[w].searchable ? 1 : 0;
  }
  if (filed == 0) {
    return nullptr;
  }
  WordSlots *index =
      static_cast<WordSlots *>(platform_xmalloc(sizeof(WordSlots)));
  index->used = static_cast<unsigned char *>(platform_xmalloc(kSlotCount));
  index->starts = static_cast<uint32_t *>(
      platform_xmalloc(platform_size_mul(kSlotCount + 1, sizeof(uint32_t))));
  memset(index->starts, 0, (kSlotCount + 1) * sizeof(uint32_t));
  index->has_pairs = 0;
  index->step = one_slot ? 1 : choose_step(set);
  memset(index->gram_bits, 0, sizeof index->gram_bits);
  // A word of five bytes or more is filed under the four-byte slots of as
  // many positions as the step, one in each class of offsets modulo the
  // step, and of two at step 1, where one would do; for the gram filter,
  // which looks at every position, under one.
  const uint32_t span = one_slot ? 1 : index->step == 4 ? 4 : 2;
  // The anchors are chosen word by word, each knowing where the words
  // before it are filed; then every word is counted under its slots, so
  // that each slot's words land together, in word order.
  uint64_t *hits = make_gram_slot_hits();
  size_t *anchors = static_cast<size_t *>(platform_xmalloc(
      platform_size_mul(set.count + size_t{1}, sizeof(size_t))));
  GramPlaces *places = static_cast<GramPlaces *>(platform_xmalloc(
      platform_size_mul(set.count + size_t{1}, sizeof(GramPlaces))));
  size_t total = 0;
  for (uint32_t w = 0; w < set.count; ++w) {
    const SearchWord &word = set.words[w];
    anchors[w] = 0;
    places[w] = GramPlaces{};
    if (!word.searchable) {
      continue;
    }
    if (word.length >= 5) {
      anchors[w] =
          choose_gram_places(word, span, hits, index->starts + 1, &places[w]);
    } else if (word.length >= 3) {
      anchors[w] = choose_anchor(word, 3);
    }
    for_each_slot(word, anchors[w], places[w], span,
                  [&](uint32_t slot, uint32_t) {
                    ++index->starts[slot + 1];
                    ++total;
                  });
    if (one_slot) {
      add_gram_bits(index, word.folded + places[w].at[0]);
    }
    index->has_pairs |= word.length < 5 ? 1 : 0;
  }
  free(hits);
  for (uint32_t s = 0; s < kSlotCount; ++s) {
    index->used[s] = index->starts[s + 1] != 0 ? 1 : 0;
    index->starts[s + 1] += index->starts[s];
  }
  index->entries = static_cast<SlotEntry *>(
      platform_xmalloc(platform_size_mul(total, sizeof(SlotEntry))));
  uint32_t *fill = static_cast<uint32_t *>(
      platform_xmalloc(platform_size_mul(kSlotCount, sizeof(uint32_t))));
  memcpy(fill, index->starts, kSlotCount * sizeof(uint32_t));
  for (uint32_t w = 0; w < set.count; ++w) {
    if (set.words[w].searchable) {
      for_each_slot(set.words[w], anchors[w], places[w], span,
                    [&](uint32_t slot, uint32_t anchor) {
                      index->entries[fill[slot]++] =
                          slot_entry(set.words[w], w, anchor);
                    });
    }
  }
  free(fill);
  free(places);
  if (one_slot) {
    index->has_prints = 0;
  } else {
    choose_prints(set, anchors, index);
  }
  free(anchors);
  return index;
}

void word_slots_free(WordSlots *index) {
  if (index != nullptr) {
    free(index->used);
    free(index->starts);
    free(index->entries);
    free(index);
  }
}

// Whether the words of `set` can be filed for the gram filter, on this
// processor: one can match, none is empty, every one that can match has
// five bytes or more (it is filed under no pair slot).
bool can_use_grams(const WordSet &set) {
#ifdef SRCSEARCH_AVX512_KERNEL
  return set.slots != nullptr && !set.has_empty && !set.slots->has_pairs &&
         platform_cpu_has_avx512_vbmi_gfni() != 0;
#else
  (void)set;
  return false;
#endif
}

}  // namespace

WordSet *word_set_make(DynArray terms) {
  return word_set_make_matching(terms, WordMatch{0, 0});
}

WordSet *word_set_make_matching(DynArray terms, WordMatch match) {
  WordSet *set = static_cast<WordSet *>(platform_xmalloc(sizeof(WordSet)));
  set->count = terms.count;
  set->has_empty = 0;
  set->whole_words = match.whole_words != 0 ? 1 : 0;
  set->match_case = match.match_case != 0 ? 1 : 0;
  set->widest = 1;
  set->longest = 0;
  set->words = static_cast<SearchWord *>(
      platform_xmalloc(platform_size_mul(terms.count, sizeof(SearchWord))));
  for (uint32_t w = 0; w < terms.count; ++w) {
    const char *text = static_cast<char **>(terms.data)[w];
    prepare_word(&set->words[w], text, set->match_case);
    if (set->words[w].length == 0) {
      set->has_empty = 1;
    }
    if (set->words[w].length > set->longest) {
      set->longest = set->words[w].length;
    }
  }
  set->slots = make_word_slots(*set, false);
  uint32_t searchable = 0;
  for (uint32_t w = 0; w < set->count; ++w) {
    searchable += set->words[w].searchable ? 1 : 0;
  }
  // Up to `few` words, one scan per word costs less than the pass would.
  uint32_t few = kFewWords;
  if (set->slots != nullptr && set->slots->has_prints &&
      search_scans_look_up()) {
    few = kFewNibbleWords;
  } else if (set->slots != nullptr && set->slots->step == 4) {
    few = kFewCheapWords;
  }
  set->one_pass = set->slots != nullptr && searchable > few;
  set->grams = nullptr;
  set->gram_filter = 1;
  // The gram filter does the step filter's work in fewer instructions; the
  // nibble filter, for a few dozen words, costs less than both.
  if (set->one_pass && !set->slots->has_prints) {
    word_set_make_grams(set);
  }
  return set;
}

int word_set_make_grams(WordSet *set) {
  if (set->grams == nullptr && can_use_grams(*set)) {
    set->grams = make_word_slots(*set, true);
  }
  return set->grams != nullptr ? 1 : 0;
}

void word_set_free(WordSet *set) {
  if (set == nullptr) {
    return;
  }
  for (uint32_t w = 0; w < set->count; ++w) {
    free(set->words[w].folded);
    free(set->words[w].bits);
  }
  free(set->words);
  word_slots_free(set->slots);
  word_slots_free(set->grams);
  free(set);
}

uint32_t word_set_count(const WordSet *set) {
  return set->count;
}

size_t word_set_longest(const WordSet *set) {
  return set->longest;
}

WordMatch word_set_match(const WordSet *set) {
  return WordMatch{set->whole_words, set->match_case};
}

SearchWays word_set_ways(const WordSet *set, int *has_index) {
  *has_index = set->slots != nullptr ? 1 : 0;
  return SearchWays{set->widest, set->one_pass,
                    set->slots != nullptr && set->slots->has_prints ? 1 : 0,
                    set->grams != nullptr && set->gram_filter ? 1 : 0};
}

void word_set_use_ways(WordSet *set, SearchWays ways) {
  set->widest = ways.widest != 0 ? 1 : 0;
  set->one_pass = ways.one_pass != 0 && set->slots != nullptr ? 1 : 0;
  if (set->slots != nullptr && ways.prints == 0) {
    set->slots->has_prints = 0;
  }
  set->gram_filter = ways.grams != 0 ? 1 : 0;
}

int word_set_has_grams(const WordSet *set) {
  return set->grams != nullptr ? 1 : 0;
}

int search_scans_look_up(void) {
#ifdef SRCSEARCH_AVX2_KERNEL
  if (platform_cpu_has_avx2()) {
    return 1;
  }
#endif
  return PortableScan::Lanes::kHasLookup ? 1 : 0;
}

size_t search_buffer(const WordSet *set, const char *data, size_t length,
                     int32_t *counts, MatchedLine on_line, void *user) {
  return search_buffer_edges(set, data, length, SearchEdges{0, 0}, counts,
                             on_line, user);
}

size_t search_buffer_edges(const WordSet *set, const char *data, size_t length,
                           SearchEdges edges, int32_t *counts,
                           MatchedLine on_line, void *user) {
#ifdef SRCSEARCH_AVX512_KERNEL
  // `grams` is only made where the processor has the instructions.
  if (set->widest && set->one_pass && set->grams != nullptr &&
      set->gram_filter) {
    return search_buffer_avx512(set, data, length, edges, counts, on_line,
                                user);
  }
#endif
#ifdef SRCSEARCH_AVX2_KERNEL
  if (set->widest && platform_cpu_has_avx2()) {
    return search_buffer_avx2(set, data, length, edges, counts, on_line, user);
  }
#endif
  return search_lines<PortableScan>(set, data, length, edges, counts, on_line,
                                    user);
}

namespace {

void span_list_push(SpanList *list, const MatchSpan &span) {
  if (list->count == list->capacity) {
    const size_t capacity =
        list->capacity < 16 ? 16 : platform_size_mul(list->capacity, 2);
    list->items = static_cast<MatchSpan *>(platform_xrealloc(
        list->items, platform_size_mul(capacity, sizeof(MatchSpan))));
    list->capacity = capacity;
  }
  list->items[list->count++] = span;
}

// qsort() order of spans: by start, then end, then word.
int compare_spans(const void *a, const void *b) {
  const MatchSpan *x = static_cast<const MatchSpan *>(a);
  const MatchSpan *y = static_cast<const MatchSpan *>(b);
  if (x->start != y->start) {
    return x->start < y->start ? -1 : 1;
  }
  if (x->end != y->end) {
    return x->end < y->end ? -1 : 1;
  }
  return x->word < y->word ? -1 : x->word > y->word ? 1 : 0;
}

}  // namespace

SpanList span_list_init(void) {
  return SpanList{nullptr, 0, 0};
}

void span_list_free(SpanList *list) {
  free(list->items);
  *list = span_list_init();
}

void search_spans(const WordSet *set, const char *data, size_t length,
                  SearchEdges edges, size_t from, size_t to, uint64_t offset,
                  SpanList *spans) {
  const Bounds bounds = {set->whole_words, edges.open_start, edges.open_end};
  const size_t first = spans->count;
  // Spans are asked for matching lines alone, so the baseline scans do:
  // the cost is in the lines' bytes, which are few.
  find_spans<PortableScan>(
      set, bounds, reinterpret_cast<const unsigned char *>(data), length, from,
      [&](uint32_t word, size_t start) {
        if (start >= from && start < to) {
          const MatchSpan span = {offset + start,
                                  offset + start + set->words[word].length,
                                  word, 0};
          span_list_push(spans, span);
        }
      });
  MatchSpan *found = spans->items + first;
  const size_t count = spans->count - first;
  if (count < 2) {
    return;
  }
  // A line holds a few spans, from each word in order: an insertion sort
  // costs less than a call of qsort() then.
  constexpr size_t kFewSpans = 16;
  if (count <= kFewSpans) {
    for (size_t i = 1; i < count; ++i) {
      const MatchSpan span = found[i];
      size_t j = i;
      for (; j > 0 && compare_spans(&span, &found[j - 1]) < 0; --j) {
        found[j] = found[j - 1];
      }
      found[j] = span;
    }
  } else {
    qsort(found, count, sizeof(MatchSpan), compare_spans);
  }
  // The index may find an occurrence through two of its slots.
  size_t kept = 1;
  for (size_t i = 1; i < count; ++i) {
    if (compare_spans(&found[kept - 1], &found[i]) != 0) {
      found[kept++] = found[i];
    }
  }
  spans->count = first + kept;
}
