// SPDX-License-Identifier: MIT
// The one pass with the gram filter: the AVX2 scans, and a first test of
// 64 positions at a time with AVX-512 (F, BW, VBMI) and GFNI. This file
// alone is compiled for them; search.cpp calls into it only where the
// processor has them all.
#include "app/search/kernels.h"
#include "platform/simd_avx512.h"

namespace {

// The gram filter (WordSlots::gram_bits) over the 64 positions from p, for
// FilterFinder: the three hash bytes of every position at once; the first
// two each pick a byte of a table of 128, the third the bit of each byte to
// test. Every position where the bytes of a word's slot lie passes, and
// about one in a hundred others; those that pass are looked up exactly
// (FilterFinder::count_at).
struct GramBits {
  typedef Avx512Lanes L;
  typedef L::Vec Vec;
  Vec tables[2][2];  // gram_bits[t], its first and second 64 bytes

  explicit GramBits(const WordSlots &slots) {
    for (size_t t = 0; t < 2; ++t) {
      tables[t][0] = L::load(slots.gram_bits[t]);
      tables[t][1] = L::load(slots.gram_bits[t] + 64);
    }
  }

  // The product of the bytes of `bytes` and matrix b of hash byte k.
  static Vec times(size_t k, size_t b, Vec bytes) {
    return L::affine(bytes, L::splat64(kGramHashMatrices[k][b]));
  }

  // Hash byte k of the positions whose bytes are `bytes[0..3]`, each vector
  // the bytes one position on.
  static Vec hash(size_t k, const Vec bytes[4]) {
    return L::xor_(L::xor_(times(k, 0, bytes[0]), times(k, 1, bytes[1])),
                   L::xor_(times(k, 2, bytes[2]), times(k, 3, bytes[3])));
  }

  // The positions of `index` whose byte in table t has the bit `bit` (0 to
  // 7) set: the table's byte at the low seven bits of each index byte, and
  // the bit made a mask by a byte shuffle.
  L::Mask test(size_t t, Vec index, Vec bit) const {
    const Vec powers = L::splat64(0x8040201008040201ULL);
    const Vec found = L::permute2(tables[t][0], index, tables[t][1]);
    return L::test(found, L::shuffle(powers, bit));
  }

  // One bit for each of the 64 positions from `p` that the filter passes.
  // Reads up to p[66].
  uint64_t at(const unsigned char *p) const {
    const Vec bytes[4] = {L::load(p), L::load(p + 1), L::load(p + 2),
                          L::load(p + 3)};
    const Vec bits = hash(2, bytes);
    const Vec seven = L::splat(7);
    const Vec first_bit = L::and_(bits, seven);
    // Bits 3 to 5 of every byte: a shift of 16-bit lanes brings the next
    // byte's bits down into bits 5 to 7 only.
    const Vec second_bit = L::and_(L::shift_right_16<3>(bits), seven);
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
  return search_by_filter<Scan<Avx2Lanes>, GramBits>(
      &grams, bounds, data, length, counts, on_line, user);
}
