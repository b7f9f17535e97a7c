// SPDX-License-Identifier: MIT
// The search with 32-byte AVX2 scans. This file alone is compiled for
// AVX2 (and kernels_avx512.cpp); search.cpp calls into it only where the
// processor has AVX2.
#include "app/search/kernels.h"
#include "platform/simd_avx2.h"

size_t search_buffer_avx2(const WordSet *set, const char *data, size_t length,
                          SearchEdges edges, int32_t *counts,
                          MatchedLine on_line, void *user) {
  return search_lines<Scan<Avx2Lanes>>(set, data, length, edges, counts,
                                       on_line, user);
}
