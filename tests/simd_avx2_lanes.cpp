// SPDX-License-Identifier: MIT
// The AVX2 lanes of the lane test, alone in a file compiled for AVX2.
#include "platform/simd_avx2.h"
#include "tests/simd_lanes.h"

void run_avx2_lanes(const unsigned char *a, const unsigned char *b,
                    const unsigned char *t, LaneResults *out) {
  run_lanes<Avx2Lanes>(a, b, t, out);
}
