// SPDX-License-Identifier: MIT
// The lanes of platform/simd.h, simd_avx2.h and simd_avx512.h against the
// one-byte lanes and plain loops: every lane type the host can run, over
// random bytes and the bytes at the edges of each operation (0, 0x7F,
// 0x80, 0xFF, equal and unequal pairs).
#include "platform/simd.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/tool_io.h"
#include "tests/simd_lanes.h"

namespace {

// The inputs of one run: the two byte runs and the table.
struct LaneInput {
  unsigned char a[kLaneTestBytes];
  unsigned char b[kLaneTestBytes];
  unsigned char t[128];
};

// Random inputs in which about a third of b's bytes equal a's, so that eq
// finds some, and every tenth byte of a is an edge byte.
std::vector<LaneInput> MakeInputs() {
  static const unsigned char kEdges[] = {0x00, 0x01, 0x0F, 0x10, 0x7F,
                                         0x80, 0x81, 0xF0, 0xFF};
  std::mt19937 random(20240611);
  std::vector<LaneInput> inputs(40);
  for (LaneInput &input : inputs) {
    for (size_t i = 0; i < kLaneTestBytes; ++i) {
      input.a[i] = static_cast<unsigned char>(random());
      if (random() % 10 == 0) {
        input.a[i] = kEdges[random() % sizeof kEdges];
      }
      input.b[i] =
          random() % 3 == 0 ? input.a[i] : static_cast<unsigned char>(random());
    }
    for (unsigned char &byte : input.t) {
      byte = static_cast<unsigned char>(random());
    }
  }
  // All zeros and all ones, equal.
  LaneInput flat = {};
  inputs.push_back(flat);
  std::fill(std::begin(flat.a), std::end(flat.a), 0xFF);
  std::fill(std::begin(flat.b), std::end(flat.b), 0xFF);
  inputs.push_back(flat);
  return inputs;
}

// `bytes` as hexadecimal, for messages that show which byte differs.
std::string Hex(const unsigned char *bytes, size_t length) {
  std::string text;
  char digits[4];
  for (size_t i = 0; i < length; ++i) {
    snprintf(digits, sizeof digits, "%02x ", bytes[i]);
    text += digits;
  }
  return text;
}

// Every field of `results`, one line each, named.
std::vector<std::string> Lines(const LaneResults &results) {
  const size_t n = kLaneTestBytes;
  std::vector<std::string> lines = {
      "loaded " + Hex(results.loaded, n),
      "splat " + Hex(results.splat, n),
      "zero " + Hex(results.zero, n),
      "eq " + Hex(results.eq, n),
      "or " + Hex(results.or_, n),
      "and " + Hex(results.and_, n),
      "andnot " + Hex(results.andnot, n),
      "sub " + Hex(results.sub, n),
      "bits_a " + std::to_string(results.bits_a),
      "bits_eq " + std::to_string(results.bits_eq),
      "sum_a " + std::to_string(results.sum_a)};
  if (results.has_lookup) {
    lines.push_back("lookup " + Hex(results.lookup, n));
    lines.push_back("nibbles " + Hex(results.nibbles, n));
  }
  return lines;
}

// The one-byte lanes' results, with the look-ups a table of sixteen gives
// where `lookup` (the one-byte lanes have none).
std::vector<std::string> Reference(const LaneInput &input, bool lookup) {
  LaneResults results;
  run_lanes<OneByteLanes>(input.a, input.b, input.t, &results);
  if (lookup) {
    results.has_lookup = 1;
    for (size_t i = 0; i < kLaneTestBytes; ++i) {
      results.lookup[i] = input.t[input.b[i] & 0x0F];
      results.nibbles[i] = static_cast<unsigned char>(input.a[i] >> 4);
    }
  }
  return Lines(results);
}

// The one-byte lanes themselves, against plain expressions, so that they
// can stand as the reference.
TEST(SimdLanes, OneByteLanesAreTheBytewiseOperations) {
  for (const LaneInput &input : MakeInputs()) {
    LaneResults results;
    run_lanes<OneByteLanes>(input.a, input.b, input.t, &results);
    LaneResults want = {};
    for (size_t i = 0; i < kLaneTestBytes; ++i) {
      const unsigned a = input.a[i];
      const unsigned b = input.b[i];
      want.loaded[i] = static_cast<unsigned char>(a);
      want.splat[i] = input.a[0];
      want.eq[i] = a == b ? 0xFF : 0;
      want.or_[i] = static_cast<unsigned char>(a | b);
      want.and_[i] = static_cast<unsigned char>(a & b);
      want.andnot[i] = static_cast<unsigned char>(~a & b);
      want.sub[i] = static_cast<unsigned char>(a - b);
      want.bits_a |= uint64_t{a >> 7} << i;
      want.bits_eq |= uint64_t{a == b} << i;
      want.sum_a += a;
    }
    EXPECT_EQ(Lines(results), Lines(want));
  }
}

// The build's baseline lanes (SSE2, NEON or one byte) give what one byte a
// step gives, their NEON mask and look-up included.
TEST(SimdLanes, BaseLanesMatchOneByteLanes) {
#if SRCSEARCH_TEST_NO_SIMD_OPTION
  EXPECT_EQ(BaseLanes::kWidth, 1u);
#endif
  for (const LaneInput &input : MakeInputs()) {
    LaneResults results;
    run_lanes<BaseLanes>(input.a, input.b, input.t, &results);
    EXPECT_EQ(Lines(results), Reference(input, BaseLanes::kHasLookup));
  }
}

TEST(SimdLanes, Avx2LanesMatchOneByteLanes) {
#ifdef SRCSEARCH_TEST_AVX2_LANES
  if (!platform_cpu_has_avx2()) {
    GTEST_SKIP() << "the processor has no AVX2";
  }
  for (const LaneInput &input : MakeInputs()) {
    LaneResults results;
    run_avx2_lanes(input.a, input.b, input.t, &results);
    EXPECT_EQ(Lines(results), Reference(input, true));
  }
#else
  GTEST_SKIP() << "the build has no AVX2 lanes";
#endif
}

#ifdef SRCSEARCH_TEST_AVX512_LANES
// Every field of `results`, one line each, named.
std::vector<std::string> Lines(const Avx512Results &results) {
  const size_t n = kLaneTestBytes;
  return {"loaded " + Hex(results.loaded, n),
          "splat " + Hex(results.splat, n),
          "splat64 " + Hex(results.splat64, n),
          "and " + Hex(results.and_, n),
          "xor " + Hex(results.xor_, n),
          "shifted " + Hex(results.shifted, n),
          "affine " + Hex(results.affine, n),
          "permuted " + Hex(results.permuted, n),
          "shuffled " + Hex(results.shuffled, n),
          "tested " + std::to_string(results.tested)};
}
#endif

// The operations of the gram filter against loops that say what each
// instruction does, the GF(2) product bit by bit.
TEST(SimdLanes, Avx512OperationsMatchPlainLoops) {
#ifdef SRCSEARCH_TEST_AVX512_LANES
  if (!platform_cpu_has_avx512_vbmi_gfni()) {
    GTEST_SKIP() << "the processor has no AVX-512 VBMI and GFNI";
  }
  std::mt19937_64 random(7);
  for (const LaneInput &input : MakeInputs()) {
    const uint64_t m = random();
    Avx512Results results;
    run_avx512_lanes(input.a, input.b, input.t, m, &results);
    Avx512Results want = {};
    for (size_t i = 0; i < kLaneTestBytes; ++i) {
      const unsigned a = input.a[i];
      const unsigned b = input.b[i];
      want.loaded[i] = static_cast<unsigned char>(a);
      want.splat[i] = input.a[0];
      want.splat64[i] = static_cast<unsigned char>(m >> (8 * (i % 8)));
      want.and_[i] = static_cast<unsigned char>(a & b);
      want.xor_[i] = static_cast<unsigned char>(a ^ b);
      // The 16-bit lane of byte i, shifted, and this byte of it.
      const size_t even = i & ~size_t{1};
      const unsigned lane =
          (input.a[even] | unsigned{input.a[even + 1]} << 8) >> 3;
      want.shifted[i] = static_cast<unsigned char>(lane >> (8 * (i & 1)));
      unsigned product = 0;
      for (unsigned bit = 0; bit < 8; ++bit) {
        unsigned row = static_cast<unsigned>(m >> (8 * (7 - bit))) & a;
        unsigned parity = 0;
        for (; row != 0; row &= row - 1) {
          parity ^= 1;
        }
        product |= parity << bit;
      }
      want.affine[i] = static_cast<unsigned char>(product);
      want.permuted[i] = input.t[a & 127];
      want.shuffled[i] =
          (a & 0x80) != 0 ? 0 : input.b[(i & ~size_t{15}) + (a & 15)];
      want.tested |= uint64_t{(a & b) != 0} << i;
    }
    EXPECT_EQ(Lines(results), Lines(want));
  }
#else
  GTEST_SKIP() << "the build has no AVX-512 lanes";
#endif
}

}  // namespace
