# SPDX-License-Identifier: MIT
# Cross-compiles for Linux on AArch64 with Debian's tool chain
# (g++-aarch64-linux-gnu) and makes qemu-user the emulator that ctest and
# gtest_discover_tests run the results with; -L points it at the target's
# loader and libraries, which the cross tool chain installs under
# /usr/aarch64-linux-gnu. tools/aarch64-tests.sh, the AArch64 stage of
# test.sh all, builds with this file.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(aarch64_prefix aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${aarch64_prefix}-gcc)
set(CMAKE_CXX_COMPILER ${aarch64_prefix}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${aarch64_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(SRCSEARCH_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR
  ${SRCSEARCH_QEMU_AARCH64} -L /usr/${aarch64_prefix})
