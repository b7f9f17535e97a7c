#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the end-to-end and fault suites of a finished build with every run of
# the tool under valgrind's memcheck: any memory error, and any block the
# tool has not freed when it ends (the tool frees everything it allocates),
# makes valgrind end the run with status 99, which no test takes for the
# tool's own 0, 1 or 2. Nothing is suppressed.
# Usage: tools/valgrind-tests.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: tools/valgrind-tests.sh BUILD_DIR}
if ! command -v valgrind >/dev/null 2>&1; then
  echo "valgrind-tests.sh: valgrind is not installed" >&2
  exit 1
fi
export SRCSEARCH_NO_OPEN=1
# The suites split this at spaces. --vgdb=no: no gdbserver, so no file in
# /tmp named by the process id, which a run as another user (the tests that
# drop rights) cannot replace when a stale one holds that id.
export SRCSEARCH_WRAPPER="valgrind --error-exitcode=99 --leak-check=full \
--show-leak-kinds=all --errors-for-leak-kinds=all --vgdb=no -q"
ctest --test-dir "$build" -R '^(EndToEnd|Fault|InputFault|PageFault)\.' -j "$(nproc)" \
  --output-on-failure --timeout 900
