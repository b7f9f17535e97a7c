# SPDX-License-Identifier: MIT
# Cross-compiles for 64-bit Windows with Debian's mingw-w64 tool chain (the
# "windows" preset: cmake --preset windows) and makes Wine the emulator that
# ctest and gtest_discover_tests run the results with. tools/windows-tests.sh,
# the Windows stage of test.sh all, prepares the Wine prefix the tests run in.
# The compilers with the -posix thread model are used because GoogleTest
# needs std::mutex and friends, which the -win32 model lacks. Everything is
# linked statically: Wine finds no MinGW runtime DLLs beside the programs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_prefix x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_prefix}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# The wine wrapper script picks the 64-bit loader on hosts without wine32.
find_program(SRCSEARCH_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${SRCSEARCH_WINE})

# Tests are listed when ctest runs them, inside the Wine prefix the test run
# prepares, rather than right after each link: building then needs no Wine.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
