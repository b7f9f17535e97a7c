// SPDX-License-Identifier: MIT
// The one compile-time decision about vector instructions for the whole
// project. SRCSEARCH_SSE2 is defined to 1 where the target has SSE2 (every
// x86-64 target, and 32-bit x86 built for it), SRCSEARCH_NEON to 1 where it
// has NEON (every AArch64 target, and 32-bit ARM built for it), each with
// its intrinsics header included; at most one of them is defined. Neither
// is when SRCSEARCH_NO_SIMD is defined: the build option of that name
// defines it for every target, so that the one-byte code of targets without
// vector units is built and tested on any host. Wider units (AVX2) are a
// run-time question: platform_cpu_has_avx2() in platform/tool_io.h. Built
// in, never installed.
#ifndef SRCSEARCH_PLATFORM_SIMD_H_
#define SRCSEARCH_PLATFORM_SIMD_H_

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

#endif  // SRCSEARCH_PLATFORM_SIMD_H_
