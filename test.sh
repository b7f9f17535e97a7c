#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs the tests, installing what is missing first. Exits
# non-zero on any failure; CI=true turns warnings into errors.
#
# ./test.sh      The quick check, a few minutes on two cores: a normal build
#                without the benchmarks and every test of it but the install
#                test (the unit suites, the end-to-end and fault suites, the
#                fuzz corpus replays and the browser test), then the unit and
#                end-to-end suites under AddressSanitizer and
#                UndefinedBehaviorSanitizer, where a leak is a failure.
# ./test.sh all  Every stage, what CI runs (.ci/run): a normal build with the
#                benchmarks and every test, the install test among them; the
#                same suites under AddressSanitizer and
#                UndefinedBehaviorSanitizer; the report's tests under
#                ThreadSanitizer; the end-to-end and fault suites under
#                valgrind; the allocation-failure suite; the unit suites
#                built with clang, with the one-byte scans and the capacity
#                arithmetic of ARM builds; with FUZZ_SECONDS set every fuzz
#                target for that long; the unit and end-to-end suites
#                cross-built for AArch64 and run under qemu-user, and the
#                AArch64 tool's pages against the x86-64 tool's; and last
#                every suite cross-built for Windows and run under Wine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"

usage() {
  echo "usage: ./test.sh [all]  (no argument: the quick check; all: every" \
    "stage, as CI runs it)" >&2
  exit 2
}
mode=quick
if [ $# -gt 1 ]; then
  usage
elif [ $# -eq 1 ]; then
  [ "$1" = all ] || usage
  mode=all
fi

source tools/ensure-deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
# Headless Chromium renders a generated report in the browser test.
ensure_packages chromium python3

jobs=$(nproc)
werror=OFF
[ "${CI:-}" = true ] && werror=ON
export SRCSEARCH_NO_OPEN=1

# Further ctest options for a stage, such as a retry, go in ctest_options;
# build_targets, when not empty, limits the stage's build to those targets.
ctest_options=()
build_targets=()
# Every stage builds the test suites, which a plain configure leaves out.
stage() {  # stage NAME BUILD_DIR CMAKE_ARGS...
  local name=$1 dir=$2 targets=()
  shift 2
  echo "== $name"
  cmake -S . -B "$dir" -DSRCSEARCH_WERROR=$werror -DBUILD_TESTING=ON "$@" \
    >/dev/null
  if [ ${#build_targets[@]} -gt 0 ]; then
    targets=(--target "${build_targets[@]}")
  fi
  cmake --build "$dir" -j "$jobs" "${targets[@]}" >/dev/null
  local log="$dir/ctest.log" rc=0
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600 \
    "${ctest_options[@]}" >"$log" 2>&1 || rc=$?
  if [ $rc -ne 0 ]; then
    cat "$log"
  else
    # A failed try that a retry made good is shown, never hidden.
    grep -E '\*\*\*(Failed|Exception|Timeout)' "$log" |
      sed -E 's/^ */passed on a retry after: /; s/ \.+ ?/ /' || true
    grep -E 'tests passed|Total Test time' "$log"
  fi
  return $rc
}

if [ "$mode" = quick ]; then
  # The same build as below, without the benchmark programs; the install
  # test (a scratch install, consumer builds, the Debian package, lintian)
  # is left to ./test.sh all.
  ctest_options=(-E '^install_test$')
  stage "tests" build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSRCSEARCH_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/usr
  # Under the sanitizers, the unit and end-to-end suites only: only their
  # programs are built, and the fault suite, whose largest cases take the
  # longest under the sanitizers, is left to ./test.sh all.
  suites=(platform_tests dynarray_tests text_tests settings_tests app_tests
    e2e_tests)
  build_targets=("${suites[@]}")
  ctest_options=(-L "^($(IFS='|'; echo "${suites[*]}"))\$" --no-tests=error)
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    stage "unit and end-to-end suites under ASan and UBSan" build/asan \
    -DCMAKE_BUILD_TYPE=Debug -DSRCSEARCH_SANITIZE=ON \
    -DSRCSEARCH_BUILD_BENCH=OFF
  echo "== quick check passed; ./test.sh all runs every stage"
  exit 0
fi

# The benchmark programs are built here too, so that they keep compiling;
# the prefix /usr lets the install test make the Debian package from it.
stage "tests" build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSRCSEARCH_BUILD_BENCH=ON -DCMAKE_INSTALL_PREFIX=/usr
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  stage "tests under ASan and UBSan" build/asan -DCMAKE_BUILD_TYPE=Debug \
  -DSRCSEARCH_SANITIZE=ON -DSRCSEARCH_BUILD_BENCH=OFF

# The report's differential tests, of the table and the sections page,
# under ThreadSanitizer: every tuning of threads, slots, the walk's lead
# and scratch files, where any data race is a failure; and the spools
# written into the page by a second thread.
echo "== report under ThreadSanitizer"
cmake -S . -B build/tsan -DSRCSEARCH_WERROR=$werror -DBUILD_TESTING=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSRCSEARCH_TSAN=ON >/dev/null
cmake --build build/tsan -j "$jobs" --target app_tests >/dev/null
log=build/tsan/ctest.log
if ! TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir build/tsan -R '^(ReportDiff|SectionsPage|SpoolDrain)\.' -j "$jobs" \
    --output-on-failure --timeout 900 >"$log" 2>&1; then
  cat "$log"
  exit 1
fi
grep -E 'tests passed|Total Test time' "$log"

# The end-to-end and fault suites once more, with every run of the tool
# under valgrind's memcheck.
ensure_packages valgrind
echo "== end-to-end and fault suites under valgrind"
log=build/test/valgrind.log
if ! tools/valgrind-tests.sh build/test >"$log" 2>&1; then
  cat "$log"
  exit 1
fi
grep -E 'tests passed|Total Test time' "$log"

# A build whose allocator fails on request: every allocation of a small run
# fails in turn, and each must end in the one out-of-memory message.
echo "== allocation failures"
cmake -S . -B build/allocfail -DSRCSEARCH_WERROR=$werror -DBUILD_TESTING=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSRCSEARCH_ALLOC_FAULTS=ON \
  -DSRCSEARCH_BUILD_BENCH=OFF >/dev/null
cmake --build build/allocfail -j "$jobs" --target alloc_fail_tests >/dev/null
log=build/allocfail/ctest.log
if ! ctest --test-dir build/allocfail -R '^AllocationFailure\.' -j "$jobs" \
    --output-on-failure --timeout 600 >"$log" 2>&1; then
  cat "$log"
  exit 1
fi
grep -E 'tests passed|Total Test time' "$log"

# The one-byte scans of targets without vector units, and the capacity
# arithmetic without the 80-bit long double that ARM builds take (macOS on
# Apple silicon, Linux on aarch64), built with clang, the other compiler.
# The library suites and the app's suites run, the report's differential
# tests among them.
ensure_packages clang
echo "== one-byte scans and portable capacity, built with clang"
dir=build/portable
suites=(platform_tests dynarray_tests text_tests settings_tests app_tests)
cmake -S . -B "$dir" -DSRCSEARCH_WERROR=$werror -DBUILD_TESTING=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DSRCSEARCH_NO_SIMD=ON -DSRCSEARCH_PORTABLE_CAPACITY=ON \
  -DSRCSEARCH_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$jobs" --target "${suites[@]}" >/dev/null
log=$dir/ctest.log
labels="^($(IFS='|'; echo "${suites[*]}"))\$"
if ! ctest --test-dir "$dir" -L "$labels" --no-tests=error -j "$jobs" \
    --output-on-failure --timeout 600 >"$log" 2>&1; then
  cat "$log"
  exit 1
fi
grep -E 'tests passed|Total Test time' "$log"

# Every fuzz target for FUZZ_SECONDS seconds, when set (CI sets 60).
if [ -n "${FUZZ_SECONDS:-}" ]; then
  echo "== fuzz targets, ${FUZZ_SECONDS}s each"
  fuzz/run.sh "$FUZZ_SECONDS"
fi

# The unit and end-to-end suites once more, built for AArch64 (the NEON
# scans) and run under qemu-user; the pages of its tool and of build/test's.
source tools/aarch64-tests.sh

# The suites once more, built for Windows and run under Wine.
source tools/windows-tests.sh
