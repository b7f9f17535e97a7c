# SPDX-License-Identifier: MIT
# What the compiler can build beyond the target's baseline vector unit
# (platform/simd.h decides that one in the code), asked of the compiler
# itself with the build's own flags, cross target and macOS architectures.
# Sets, for app/CMakeLists.txt, which adds the search kernels with them:
#   SRCSEARCH_SIMD_AVX2            ON where a file compiled with
#   SRCSEARCH_SIMD_AVX2_FLAGS      these flags gets the 32-byte AVX2 scans
#   SRCSEARCH_SIMD_AVX512          ON where a file compiled with
#   SRCSEARCH_SIMD_AVX512_FLAGS    these flags gets the AVX-512 gram filter
# Whether the processor that runs the tool has them is asked at run time
# (platform_cpu_has_avx2() and platform_cpu_has_avx512_vbmi_gfni() in
# platform/tool_io.h).
#
# The AVX2 scans: where the compiler targets x86-64, for GCC and Clang. A
# universal macOS build also compiles for arm64, where -mavx2 means
# nothing, so it goes without; so does Windows, where GCC cannot keep
# 32-byte values aligned on the stack, and the SRCSEARCH_NO_SIMD build.
include_guard(GLOBAL)
include(CheckCXXSourceCompiles)

set(SRCSEARCH_SIMD_AVX2 OFF)
set(SRCSEARCH_SIMD_AVX2_FLAGS "-mavx2;-mpopcnt")
set(srcsearch_other_arch ${CMAKE_OSX_ARCHITECTURES})
list(REMOVE_ITEM srcsearch_other_arch x86_64 x86_64h)
if(NOT SRCSEARCH_NO_SIMD AND NOT srcsearch_other_arch
   AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT WIN32)
  list(JOIN SRCSEARCH_SIMD_AVX2_FLAGS " " CMAKE_REQUIRED_FLAGS)
  check_cxx_source_compiles([[
#if !defined(__x86_64__)
#error the target is not x86-64
#endif
#include <immintrin.h>
int main() {
  __m256i ones = _mm256_set1_epi8(1);
  return _mm256_movemask_epi8(ones) == 0 && __builtin_cpu_supports("avx2");
}
]] SRCSEARCH_TARGET_X86_64_AVX2)
  unset(CMAKE_REQUIRED_FLAGS)
  set(SRCSEARCH_SIMD_AVX2 ${SRCSEARCH_TARGET_X86_64_AVX2})
endif()
unset(srcsearch_other_arch)

# The gram filter of the one pass, beside the AVX2 scans: AVX-512 F, BW and
# VBMI and GFNI.
set(SRCSEARCH_SIMD_AVX512 OFF)
set(SRCSEARCH_SIMD_AVX512_FLAGS
  "-mavx2;-mpopcnt;-mavx512f;-mavx512bw;-mavx512vbmi;-mgfni")
if(SRCSEARCH_SIMD_AVX2)
  list(JOIN SRCSEARCH_SIMD_AVX512_FLAGS " " CMAKE_REQUIRED_FLAGS)
  check_cxx_source_compiles([[
#include <immintrin.h>
int main() {
  __m512i bytes = _mm512_set1_epi8(1);
  __m512i hashed = _mm512_gf2p8affine_epi64_epi8(bytes, bytes, 0);
  __m512i found = _mm512_permutex2var_epi8(bytes, hashed, bytes);
  return static_cast<int>(_mm512_test_epi8_mask(found, bytes)) == 0 &&
         __builtin_cpu_supports("gfni");
}
]] SRCSEARCH_TARGET_X86_64_AVX512_GRAMS)
  unset(CMAKE_REQUIRED_FLAGS)
  set(SRCSEARCH_SIMD_AVX512 ${SRCSEARCH_TARGET_X86_64_AVX512_GRAMS})
endif()
