#!/usr/bin/env bash
# Runs the end-to-end and fault suites of a finished build with every run of
# the tool under valgrind's memcheck: any memory error, or any leak other
# than the two lists the tool never frees on purpose (tests/valgrind.supp),
# makes valgrind end the run with status 99, which no test takes for the
# tool's own 0 or 1. The suppressions match the functions that make the
# lists, so the stacks are kept whole, also those of a deep walk.
# Usage: tools/valgrind-tests.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: tools/valgrind-tests.sh BUILD_DIR}
root=$(cd "$(dirname "$0")/.." && pwd)
if ! command -v valgrind >/dev/null 2>&1; then
  echo "valgrind-tests.sh: valgrind is not installed" >&2
  exit 1
fi
export SRCSEARCH_NO_OPEN=1
# The suites split this at spaces, so the repository path must hold none.
export SRCSEARCH_WRAPPER="valgrind --error-exitcode=99 --leak-check=full \
--errors-for-leak-kinds=definite,indirect --num-callers=500 -q \
--suppressions=$root/tests/valgrind.supp"
ctest --test-dir "$build" -R '^(EndToEnd|Fault|InputFault|PageFault)\.' -j "$(nproc)" \
  --output-on-failure --timeout 900
