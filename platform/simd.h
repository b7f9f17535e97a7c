// SPDX-License-Identifier: MIT
// The one compile-time decision about vector instructions for the whole
// project, and the lanes built on it. SRCSEARCH_SSE2 is defined to 1 where
// the target has SSE2 (every x86-64 target, and 32-bit x86 built for it),
// SRCSEARCH_NEON to 1 where it has NEON (every AArch64 target, and 32-bit
// ARM built for it), each with its intrinsics header included; at most one
// of them is defined. Neither is when SRCSEARCH_NO_SIMD is defined: the
// build option of that name defines it for every target, so that the
// one-byte code of targets without vector units is built and tested on any
// host. BaseLanes is the widest lanes every processor of the target has:
// Sse2Lanes, NeonLanes or OneByteLanes. Wider units (AVX2, AVX-512) are a
// run-time question, platform_cpu_has_avx2() in platform/tool_io.h, and
// their lanes are in simd_avx2.h and simd_avx512.h, for the files compiled
// for them alone. Built in, never installed.
//
// Lanes L provide: kWidth, the bytes of a vector; Vec; load(p) and
// store(p, v), unaligned; splat(byte); eq, or_, and_ (bytewise); andnot(a,
// b) = ~a & b; zero(); sub_bytes(a, b), bytewise a - b; bits(v), the top
// bit of each byte as a mask, lane i at bit i; and sum_bytes(v), the sum of
// its bytes. Where kHasLookup is true they also provide table(p), sixteen
// bytes made a table, lookup(table, v), each byte of v (0 to 15) replaced
// by the table's byte at it, and high_nibbles(v), each byte shifted right
// by four.
//
// Files compiled for different instruction sets include these headers, so
// everything here has internal linkage: each file keeps a copy built for
// its own target, and the linker never picks one for all.
#ifndef SRCSEARCH_PLATFORM_SIMD_H_
#define SRCSEARCH_PLATFORM_SIMD_H_

#include <cstddef>
#include <cstdint>

#ifndef SRCSEARCH_NO_SIMD
#if defined(__SSE2__) || defined(_M_X64) || \
    (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define SRCSEARCH_SSE2 1
#include <emmintrin.h>
#elif defined(__ARM_NEON) || defined(__aarch64__)
#define SRCSEARCH_NEON 1
#include <arm_neon.h>
#endif
#endif  // SRCSEARCH_NO_SIMD

namespace {

// One byte a step, where no vector instructions are known: the same code
// with lanes of one byte. Every target has them; the tests take them as
// the reference for the others.
struct OneByteLanes {
  typedef unsigned char Vec;
  static constexpr size_t kWidth = 1;
  static constexpr bool kHasLookup = false;
  static Vec load(const unsigned char *p) {
    return *p;
  }
  static void store(unsigned char *p, Vec v) {
    *p = v;
  }
  static Vec splat(unsigned char c) {
    return c;
  }
  static Vec eq(Vec a, Vec b) {
    return a == b ? 0xFF : 0;
  }
  static Vec or_(Vec a, Vec b) {
    return a | b;
  }
  static Vec and_(Vec a, Vec b) {
    return a & b;
  }
  static Vec andnot(Vec a, Vec b) {
    return static_cast<Vec>(~a & b);
  }
  static Vec zero() {
    return 0;
  }
  static Vec sub_bytes(Vec a, Vec b) {
    return static_cast<Vec>(a - b);
  }
  static uint32_t bits(Vec v) {
    return v >> 7;
  }
  static size_t sum_bytes(Vec v) {
    return v;
  }
};

#ifdef SRCSEARCH_SSE2
// 16 bytes a step: SSE2 is part of every x86-64 processor.
struct Sse2Lanes {
  typedef __m128i Vec;
  static constexpr size_t kWidth = 16;
  static constexpr bool kHasLookup = false;  // a byte shuffle needs SSSE3
  static Vec load(const unsigned char *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  }
  static void store(unsigned char *p, Vec v) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
  }
  static Vec splat(unsigned char c) {
    return _mm_set1_epi8(static_cast<char>(c));
  }
  static Vec eq(Vec a, Vec b) {
    return _mm_cmpeq_epi8(a, b);
  }
  static Vec or_(Vec a, Vec b) {
    return _mm_or_si128(a, b);
  }
  static Vec and_(Vec a, Vec b) {
    return _mm_and_si128(a, b);
  }
  static Vec andnot(Vec a, Vec b) {
    return _mm_andnot_si128(a, b);
  }
  static Vec zero() {
    return _mm_setzero_si128();
  }
  static Vec sub_bytes(Vec a, Vec b) {
    return _mm_sub_epi8(a, b);
  }
  static uint32_t bits(Vec v) {
    return static_cast<uint32_t>(_mm_movemask_epi8(v));
  }
  static size_t sum_bytes(Vec v) {
    Vec sums = _mm_sad_epu8(v, _mm_setzero_si128());
    return static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
           static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
};
typedef Sse2Lanes BaseLanes;
#elif defined(SRCSEARCH_NEON)
// 16 bytes a step: NEON is part of every AArch64 processor. Only
// instructions that 32-bit ARM's NEON has as well are used, so that its
// builds take the same code, but for the table look-up, which has a form
// for each.
struct NeonLanes {
  typedef uint8x16_t Vec;
  static constexpr size_t kWidth = 16;
  static constexpr bool kHasLookup = true;
  static Vec load(const unsigned char *p) {
    return vld1q_u8(p);
  }
  static void store(unsigned char *p, Vec v) {
    vst1q_u8(p, v);
  }
  static Vec splat(unsigned char c) {
    return vdupq_n_u8(c);
  }
  static Vec eq(Vec a, Vec b) {
    return vceqq_u8(a, b);
  }
  static Vec or_(Vec a, Vec b) {
    return vorrq_u8(a, b);
  }
  static Vec and_(Vec a, Vec b) {
    return vandq_u8(a, b);
  }
  static Vec andnot(Vec a, Vec b) {
    return vbicq_u8(b, a);
  }
  static Vec zero() {
    return vdupq_n_u8(0);
  }
  static Vec sub_bytes(Vec a, Vec b) {
    return vsubq_u8(a, b);
  }
  // NEON has no instruction that gathers the top bits of the bytes. Each
  // byte's top bit is moved to bit (lane mod 8) of it, and three pairwise
  // adds sum lanes 0-7 into byte 0 and lanes 8-15 into byte 1; no two
  // summed bits share a place, so the sums are the two halves of the mask.
  // One bit a lane is what the callers take: lowest_bit, highest_bit,
  // count_bits, and masks of two vectors joined by a shift of kWidth.
  static uint32_t bits(Vec v) {
    static const int8_t kLaneShifts[16] = {0, 1, 2, 3, 4, 5, 6, 7,
                                           0, 1, 2, 3, 4, 5, 6, 7};
    uint8x16_t placed = vshlq_u8(vshrq_n_u8(v, 7), vld1q_s8(kLaneShifts));
    uint8x8_t sums = vpadd_u8(vget_low_u8(placed), vget_high_u8(placed));
    sums = vpadd_u8(sums, sums);
    sums = vpadd_u8(sums, sums);
    uint32_t low = vget_lane_u8(sums, 0);
    uint32_t high = vget_lane_u8(sums, 1);
    return low | high << 8;
  }
  static Vec table(const unsigned char *sixteen) {
    return vld1q_u8(sixteen);
  }
  // 32-bit ARM looks up eight bytes at a time, in a table of two halves.
  static Vec lookup(Vec table, Vec index) {
#if defined(__aarch64__)
    return vqtbl1q_u8(table, index);
#else
    const uint8x8x2_t halves = {{vget_low_u8(table), vget_high_u8(table)}};
    return vcombine_u8(vtbl2_u8(halves, vget_low_u8(index)),
                       vtbl2_u8(halves, vget_high_u8(index)));
#endif
  }
  static Vec high_nibbles(Vec v) {
    return vshrq_n_u8(v, 4);
  }
  // Pairwise adds that widen each step: 16 bytes, 8 halves, 4 words, then
  // the two 64-bit sums.
  static size_t sum_bytes(Vec v) {
    uint64x2_t sums = vpaddlq_u32(vpaddlq_u16(vpaddlq_u8(v)));
    return static_cast<size_t>(vgetq_lane_u64(sums, 0) +
                               vgetq_lane_u64(sums, 1));
  }
};
typedef NeonLanes BaseLanes;
#else
typedef OneByteLanes BaseLanes;
#endif

}  // namespace

#endif  // SRCSEARCH_PLATFORM_SIMD_H_
