// SPDX-License-Identifier: MIT
// The 32-byte lanes of AVX2 (lanes as platform/simd.h describes them), for
// the files compiled for AVX2 or more alone (the search's
// kernels_avx2.cpp and kernels_avx512.cpp), which are called only where
// platform_cpu_has_avx2() says the processor has it. Everything here has
// internal linkage, as in simd.h. Built in, never installed.
#ifndef SRCSEARCH_PLATFORM_SIMD_AVX2_H_
#define SRCSEARCH_PLATFORM_SIMD_AVX2_H_

#if !defined(__AVX2__)
#error platform/simd_avx2.h is for files compiled for AVX2 (-mavx2)
#endif

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace {

// 32 bytes a step.
struct Avx2Lanes {
  typedef __m256i Vec;
  static constexpr size_t kWidth = 32;
  static constexpr bool kHasLookup = true;
  static Vec load(const unsigned char *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
  }
  static void store(unsigned char *p, Vec v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
  }
  static Vec splat(unsigned char c) {
    return _mm256_set1_epi8(static_cast<char>(c));
  }
  static Vec eq(Vec a, Vec b) {
    return _mm256_cmpeq_epi8(a, b);
  }
  static Vec or_(Vec a, Vec b) {
    return _mm256_or_si256(a, b);
  }
  static Vec and_(Vec a, Vec b) {
    return _mm256_and_si256(a, b);
  }
  static Vec andnot(Vec a, Vec b) {
    return _mm256_andnot_si256(a, b);
  }
  static Vec zero() {
    return _mm256_setzero_si256();
  }
  static Vec sub_bytes(Vec a, Vec b) {
    return _mm256_sub_epi8(a, b);
  }
  static uint32_t bits(Vec v) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(v));
  }
  // The same sixteen bytes in both halves: a byte shuffle looks up within
  // its own half.
  static Vec table(const unsigned char *sixteen) {
    return _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(sixteen)));
  }
  static Vec lookup(Vec table, Vec index) {
    return _mm256_shuffle_epi8(table, index);
  }
  static Vec high_nibbles(Vec v) {
    return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
  }
  static size_t sum_bytes(Vec v) {
    Vec sums = _mm256_sad_epu8(v, _mm256_setzero_si256());
    return static_cast<size_t>(_mm256_extract_epi64(sums, 0)) +
           static_cast<size_t>(_mm256_extract_epi64(sums, 1)) +
           static_cast<size_t>(_mm256_extract_epi64(sums, 2)) +
           static_cast<size_t>(_mm256_extract_epi64(sums, 3));
  }
};

}  // namespace

#endif  // SRCSEARCH_PLATFORM_SIMD_AVX2_H_
