// SPDX-License-Identifier: MIT
// Internal to the lane tests (simd_test.cpp and the files compiled for
// AVX2 and AVX-512): every operation of a lanes type of platform/simd.h
// over the same 64 bytes, vector by vector, into plain arrays that the test
// compares with the one-byte lanes'. The wide files hold nothing else, so
// that no function they share with the rest of the test (gtest, std) is
// built for instructions the processor may lack; everything here has
// internal linkage but for the plain records of results and the two
// functions of the wide files.
#ifndef SRCSEARCH_TESTS_SIMD_LANES_H_
#define SRCSEARCH_TESTS_SIMD_LANES_H_

#include <cstddef>
#include <cstdint>

// The bytes each run covers: one vector of the widest lanes.
constexpr size_t kLaneTestBytes = 64;

// What the operations of lanes L gave for the bytes a and b (and table t),
// the results of each vector stored in its place.
struct LaneResults {
  unsigned char loaded[kLaneTestBytes];   // store(load(a))
  unsigned char splat[kLaneTestBytes];    // splat(a[0])
  unsigned char zero[kLaneTestBytes];     // zero()
  unsigned char eq[kLaneTestBytes];       // eq(a, b)
  unsigned char or_[kLaneTestBytes];      // or_(a, b)
  unsigned char and_[kLaneTestBytes];     // and_(a, b)
  unsigned char andnot[kLaneTestBytes];   // andnot(a, b)
  unsigned char sub[kLaneTestBytes];      // sub_bytes(a, b)
  unsigned char lookup[kLaneTestBytes];   // lookup(table(t), b & 15)
  unsigned char nibbles[kLaneTestBytes];  // high_nibbles(a)
  uint64_t bits_a;   // bits(load(a)), vector i's at bit i * kWidth
  uint64_t bits_eq;  // bits(eq(a, b)), the same
  size_t sum_a;      // sum_bytes(load(a)) over the vectors
  int has_lookup;    // L::kHasLookup; lookup and nibbles 0 where it is 0
};

namespace {

// Runs every operation of L over a and b (kLaneTestBytes each) and the
// sixteen bytes of t into `out`.
template <class L>
void run_lanes(const unsigned char *a, const unsigned char *b,
               const unsigned char *t, LaneResults *out) {
  typedef typename L::Vec Vec;
  *out = LaneResults{};
  for (size_t i = 0; i < kLaneTestBytes; i += L::kWidth) {
    const Vec va = L::load(a + i);
    const Vec vb = L::load(b + i);
    L::store(out->loaded + i, va);
    L::store(out->splat + i, L::splat(a[0]));
    L::store(out->zero + i, L::zero());
    L::store(out->eq + i, L::eq(va, vb));
    L::store(out->or_ + i, L::or_(va, vb));
    L::store(out->and_ + i, L::and_(va, vb));
    L::store(out->andnot + i, L::andnot(va, vb));
    L::store(out->sub + i, L::sub_bytes(va, vb));
    out->bits_a |= uint64_t{L::bits(va)} << i;
    out->bits_eq |= uint64_t{L::bits(L::eq(va, vb))} << i;
    out->sum_a += L::sum_bytes(va);
    if constexpr (L::kHasLookup) {
      out->has_lookup = 1;
      L::store(out->lookup + i,
               L::lookup(L::table(t), L::and_(vb, L::splat(0x0F))));
      L::store(out->nibbles + i, L::high_nibbles(va));
    }
  }
}

}  // namespace

// What the AVX-512 operations of platform/simd_avx512.h gave for the bytes
// a and b, the 128 bytes t and the 64-bit matrix m.
struct Avx512Results {
  unsigned char loaded[kLaneTestBytes];    // store(load(a))
  unsigned char splat[kLaneTestBytes];     // splat(a[0])
  unsigned char splat64[kLaneTestBytes];   // splat64(m)
  unsigned char and_[kLaneTestBytes];      // and_(a, b)
  unsigned char xor_[kLaneTestBytes];      // xor_(a, b)
  unsigned char shifted[kLaneTestBytes];   // shift_right_16<3>(a)
  unsigned char affine[kLaneTestBytes];    // affine(a, splat64(m))
  unsigned char permuted[kLaneTestBytes];  // permute2(t, a, t + 64)
  unsigned char shuffled[kLaneTestBytes];  // shuffle(b, a)
  uint64_t tested;                         // test(a, b)
};

// run_lanes<Avx2Lanes>(), from the file compiled for AVX2; call it only
// where platform_cpu_has_avx2().
void run_avx2_lanes(const unsigned char *a, const unsigned char *b,
                    const unsigned char *t, LaneResults *out);

// The operations of Avx512Lanes, from the file compiled for them; call it
// only where platform_cpu_has_avx512_vbmi_gfni().
void run_avx512_lanes(const unsigned char *a, const unsigned char *b,
                      const unsigned char *t, uint64_t m, Avx512Results *out);

#endif  // SRCSEARCH_TESTS_SIMD_LANES_H_
