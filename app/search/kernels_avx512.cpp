// SPDX-License-Identifier: MIT
// The one pass with the gram filter: the AVX2 scans, and a first test of
// 64 positions at a time with AVX-512 (F, BW, VBMI) and GFNI. This file
// alone is compiled for them; search.cpp calls into it only where the
// processor has them all.
#include <immintrin.h>

#include "app/search/kernels.h"
#include "app/search/lanes_avx2.h"

namespace {

// The gram filter (WordSlots::gram_bits) over the 64 positions from p, for
// FilterFinder: the three hash bytes of every position at once; the first
// two each pick a byte of a table of 128, the third the bit of each byte to
// test. Every position where the bytes of a word's slot lie passes, and
// about one in a hundred others; those that pass are looked up exactly
// (FilterFinder::count_at).
struct GramBits {
  __m512i tables[2][2];  // gram_bits[t], its first and second 64 bytes

  explicit GramBits(const WordSlots &slots) {
    for (size_t t = 0; t < 2; ++t) {
      tables[t][0] = _mm512_loadu_si512(slots.gram_bits[t]);
      tables[t][1] = _mm512_loadu_si512(slots.gram_bits[t] + 64);
    }
  }

  // The product of the bytes of `bytes` and matrix b of hash byte k.
  static __m512i times(size_t k, size_t b, __m512i bytes) {
    const __m512i matrix =
        _mm512_set1_epi64(static_cast<long long>(kGramHashMatrices[k][b]));
    return _mm512_gf2p8affine_epi64_epi8(bytes, matrix, 0);
  }

  // Hash byte k of the positions whose bytes are `bytes[0..3]`, each vector
  // the bytes one position on.
  static __m512i hash(size_t k, const __m512i bytes[4]) {
    return _mm512_xor_si512(
        _mm512_xor_si512(times(k, 0, bytes[0]), times(k, 1, bytes[1])),
        _mm512_xor_si512(times(k, 2, bytes[2]), times(k, 3, bytes[3])));
  }

  // The positions of `index` whose byte in table t has the bit `bit` (0 to
  // 7) set: the table's byte at the low seven bits of each index byte, and
  // the bit made a mask by a byte shuffle.
  __mmask64 test(size_t t, __m512i index, __m512i bit) const {
    const __m512i powers = _mm512_set1_epi64(0x8040201008040201LL);
    const __m512i found =
        _mm512_permutex2var_epi8(tables[t][0], index, tables[t][1]);
    return _mm512_test_epi8_mask(found, _mm512_shuffle_epi8(powers, bit));
  }

  // One bit for each of the 64 positions from `p` that the filter passes.
  // Reads up to p[66].
  uint64_t at(const unsigned char *p) const {
    const __m512i bytes[4] = {_mm512_loadu_si512(p), _mm512_loadu_si512(p + 1),
                              _mm512_loadu_si512(p + 2),
                              _mm512_loadu_si512(p + 3)};
    const __m512i bits = hash(2, bytes);
    const __m512i seven = _mm512_set1_epi8(7);
    const __m512i first_bit = _mm512_and_si512(bits, seven);
    // Bits 3 to 5 of every byte: a shift of 16-bit lanes brings the next
    // byte's bits down into bits 5 to 7 only.
    const __m512i second_bit =
        _mm512_and_si512(_mm512_srli_epi16(bits, 3), seven);
    return test(0, hash(0, bytes), first_bit) &
           test(1, hash(1, bytes), second_bit);
  }
};

}  // namespace

size_t search_buffer_avx512(const WordSet *set, const char *data, size_t length,
                            SearchEdges edges, int32_t *counts,
                            MatchedLine on_line, void *user) {
  // The same set, its words looked up through the index of the filter.
  WordSet grams = *set;
  grams.slots = set->grams;
  const Bounds bounds = {set->whole_words, edges.open_start, edges.open_end};
  return search_by_filter<Scan<Avx2>, GramBits>(&grams, bounds, data, length,
                                                counts, on_line, user);
}
