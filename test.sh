#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs every test (installing what is missing): first a normal
# build, then the same suites under AddressSanitizer and
# UndefinedBehaviorSanitizer, where a leak is a failure; then the end-to-end
# and fault suites under valgrind, the allocation-failure suite, the unit
# suites built with clang on the roads ARM builds take, and with
# FUZZ_SECONDS set every fuzz target for that long. Exits non-zero on any
# failure. CI=true turns warnings into errors.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
source tools/ensure-deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
# Headless Chromium renders a generated report in the browser test.
ensure_packages chromium python3

jobs=$(nproc)
werror=OFF
[ "${CI:-}" = true ] && werror=ON
export SRCSEARCH_NO_OPEN=1

# Further ctest options for a stage, such as a retry, go in ctest_options.
ctest_options=()
# Every stage builds the test suites, which a plain configure leaves out.
stage() {  # stage NAME BUILD_DIR CMAKE_ARGS...
  local name=$1 dir=$2
  shift 2
  echo "== $name"
  cmake -S . -B "$dir" -DSRCSEARCH_WERROR=$werror -DBUILD_TESTING=ON "$@" \
    >/dev/null
  cmake --build "$dir" -j "$jobs" >/dev/null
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

# The benchmark programs are built here too, so that they keep compiling;
# the prefix /usr lets the install test make the Debian package from it.
stage "tests" build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSRCSEARCH_BUILD_BENCH=ON -DCMAKE_INSTALL_PREFIX=/usr
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  stage "tests under ASan and UBSan" build/asan -DCMAKE_BUILD_TYPE=Debug \
  -DSRCSEARCH_SANITIZE=ON -DSRCSEARCH_BUILD_BENCH=OFF

# The report's differential tests under ThreadSanitizer: every tuning of
# threads, slots and scratch files, where any data race is a failure; and
# the copy of a scratch file, read on a second thread, into the page.
echo "== report under ThreadSanitizer"
cmake -S . -B build/tsan -DSRCSEARCH_WERROR=$werror -DBUILD_TESTING=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSRCSEARCH_TSAN=ON >/dev/null
cmake --build build/tsan -j "$jobs" --target app_tests >/dev/null
log=build/tsan/ctest.log
if ! TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir build/tsan -R '^(ReportDiff|SpoolDrain)\.' -j "$jobs" \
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

# The roads that ARM builds take (macOS on Apple silicon, Linux on aarch64):
# the one-byte scans and the capacity arithmetic without the 80-bit long
# double, built with clang, the other compiler. The library suites and the
# app's suites run, the report's differential tests among them.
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

# The suites once more, built for Windows and run under Wine.
source tools/windows-tests.sh
