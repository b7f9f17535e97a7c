// SPDX-License-Identifier: MIT
// The AVX-512 operations of the lane test, alone in a file compiled for
// AVX-512 F, BW, VBMI and GFNI.
#include "platform/simd_avx512.h"
#include "tests/simd_lanes.h"

void run_avx512_lanes(const unsigned char *a, const unsigned char *b,
                      const unsigned char *t, uint64_t m, Avx512Results *out) {
  typedef Avx512Lanes L;
  const L::Vec va = L::load(a);
  const L::Vec vb = L::load(b);
  L::store(out->loaded, va);
  L::store(out->splat, L::splat(a[0]));
  L::store(out->splat64, L::splat64(m));
  L::store(out->and_, L::and_(va, vb));
  L::store(out->xor_, L::xor_(va, vb));
  L::store(out->shifted, L::shift_right_16<3>(va));
  L::store(out->affine, L::affine(va, L::splat64(m)));
  L::store(out->permuted, L::permute2(L::load(t), va, L::load(t + 64)));
  L::store(out->shuffled, L::shuffle(vb, va));
  out->tested = L::test(va, vb);
}
