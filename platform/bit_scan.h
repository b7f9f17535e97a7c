// SPDX-License-Identifier: MIT
// Built in, never installed: the position of the lowest or highest set bit of a
// mask and the number of set bits, the steps that turn a vector compare's
// byte mask into positions. The search kernels are compiled for more than
// one instruction set, so these have internal linkage: each file keeps a
// copy built for its own target, and the linker never picks one for all.
#ifndef SRCSEARCH_PLATFORM_BIT_SCAN_H_
#define SRCSEARCH_PLATFORM_BIT_SCAN_H_

#include <cstdint>

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

namespace {

// The index of the lowest set bit; `mask` must not be 0.
inline unsigned lowest_bit(uint32_t mask) {
#if defined(_MSC_VER) && !defined(__clang__)
  unsigned long index;
  _BitScanForward(&index, mask);
  return index;
#else
  return static_cast<unsigned>(__builtin_ctz(mask));
#endif
}

// The index of the lowest set bit; `mask` must not be 0.
inline unsigned lowest_bit64(uint64_t mask) {
#if defined(_MSC_VER) && !defined(__clang__)
  unsigned long index;
  _BitScanForward64(&index, mask);
  return index;
#else
  return static_cast<unsigned>(__builtin_ctzll(mask));
#endif
}

// The index of the highest set bit; `mask` must not be 0.
inline unsigned highest_bit(uint32_t mask) {
#if defined(_MSC_VER) && !defined(__clang__)
  unsigned long index;
  _BitScanReverse(&index, mask);
  return index;
#else
  return 31u - static_cast<unsigned>(__builtin_clz(mask));
#endif
}

// The number of set bits of `mask`.
inline unsigned count_bits(uint32_t mask) {
#if defined(_MSC_VER) && !defined(__clang__)
  // __popcnt is the POPCNT instruction itself, which the baseline scans may
  // not assume; this sums the bits in parallel, in a few plain steps.
  mask = mask - ((mask >> 1) & 0x55555555u);
  mask = (mask & 0x33333333u) + ((mask >> 2) & 0x33333333u);
  mask = (mask + (mask >> 4)) & 0x0F0F0F0Fu;
  return (mask * 0x01010101u) >> 24;
#else
  return static_cast<unsigned>(__builtin_popcount(mask));
#endif
}

}  // namespace

#endif  // SRCSEARCH_PLATFORM_BIT_SCAN_H_
