// SPDX-License-Identifier: MIT
// The 64-byte operations of AVX-512 (F, BW, VBMI) and GFNI that the
// search's gram filter takes, for the files compiled for them alone
// (kernels_avx512.cpp), which are called only where
// platform_cpu_has_avx512_vbmi_gfni() says the processor has them all:
// bytewise logic, the GF(2) affine product of bytes and a bit matrix, byte
// permutes, and tests that give one bit a byte in a 64-bit mask. The
// 32-byte lanes of the same files are in simd_avx2.h, included here.
// Everything has internal linkage, as in simd.h. Built in, never installed.
#ifndef SRCSEARCH_PLATFORM_SIMD_AVX512_H_
#define SRCSEARCH_PLATFORM_SIMD_AVX512_H_

#if !defined(__AVX512F__) || !defined(__AVX512BW__) || \
    !defined(__AVX512VBMI__) || !defined(__GFNI__)
#error platform/simd_avx512.h is for files compiled for AVX-512 F, BW, VBMI and GFNI
#endif

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "platform/simd_avx2.h"

namespace {

// 64 bytes a step, with one bit a byte in a 64-bit mask.
struct Avx512Lanes {
  typedef __m512i Vec;
  typedef uint64_t Mask;  // bit i for byte i
  static constexpr size_t kWidth = 64;
  static Vec load(const unsigned char *p) {
    return _mm512_loadu_si512(p);
  }
  static void store(unsigned char *p, Vec v) {
    _mm512_storeu_si512(p, v);
  }
  static Vec splat(unsigned char c) {
    return _mm512_set1_epi8(static_cast<char>(c));
  }
  // The eight bytes of `pattern`, lowest first, in every 64-bit lane.
  static Vec splat64(uint64_t pattern) {
    return _mm512_set1_epi64(static_cast<long long>(pattern));
  }
  static Vec and_(Vec a, Vec b) {
    return _mm512_and_si512(a, b);
  }
  static Vec xor_(Vec a, Vec b) {
    return _mm512_xor_si512(a, b);
  }
  // Each 16-bit lane shifted right by kCount, zeros in from the top: the
  // next byte's low bits come down into each even byte's high bits.
  template <unsigned kCount>
  static Vec shift_right_16(Vec v) {
    return _mm512_srli_epi16(v, kCount);
  }
  // GF2P8AFFINEQB with no constant: bit i of each result byte is the
  // parity of the byte of `bytes` AND byte 7 - i of the 64-bit lane of
  // `matrices` that holds it.
  static Vec affine(Vec bytes, Vec matrices) {
    return _mm512_gf2p8affine_epi64_epi8(bytes, matrices, 0);
  }
  // Each byte of `index` replaced by the byte at its low seven bits in the
  // 128 bytes of `low` (0 to 63) and `high` (64 to 127).
  static Vec permute2(Vec low, Vec index, Vec high) {
    return _mm512_permutex2var_epi8(low, index, high);
  }
  // Each byte of `index` replaced by the byte at its low four bits in the
  // same 16-byte quarter of `table`, or by 0 where its top bit is set.
  static Vec shuffle(Vec table, Vec index) {
    return _mm512_shuffle_epi8(table, index);
  }
  // Bit i set where byte i of a AND b is not zero.
  static Mask test(Vec a, Vec b) {
    return _mm512_test_epi8_mask(a, b);
  }
};

}  // namespace

#endif  // SRCSEARCH_PLATFORM_SIMD_AVX512_H_
