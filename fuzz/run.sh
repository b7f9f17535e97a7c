#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds every libFuzzer target with clang in build/fuzz and runs each for
# SECONDS seconds, starting from a scratch copy of its seed corpus (the
# repository's seeds are never changed). Crash inputs are kept under
# build/fuzz/artifacts/<name>/. Exits non-zero when any target fails.
# FUZZ_BUILD_DIR chooses another build directory.
# Usage: fuzz/run.sh SECONDS
set -euo pipefail
seconds=${1:?usage: fuzz/run.sh SECONDS}
case $seconds in
  '' | *[!0-9]*) echo "fuzz/run.sh: SECONDS must be a whole number" >&2; exit 2 ;;
esac
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}

source "$root/tools/ensure-deps.sh"
ensure_packages cmake make clang

# The libraries are instrumented for coverage and the sanitizers too, so the
# fuzzer sees into them; only the fuzz targets link libFuzzer itself.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DSRCSEARCH_BUILD_FUZZ=ON -DSRCSEARCH_SANITIZE=ON \
  -DSRCSEARCH_BUILD_BENCH=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target fuzz_all -j "$(nproc)" >/dev/null

status=0
ran=0
for target in "$build"/fuzz/targets/*; do
  [ -f "$target" ] || continue
  name=$(basename "$target")
  { read -r program; read -r seeds; } <"$target"
  corpus=$build/corpus/$name
  artifacts=$build/artifacts/$name
  mkdir -p "$corpus" "$artifacts"
  if [ -d "$seeds" ]; then
    cp -f "$seeds"/* "$corpus"/ 2>/dev/null || true
  fi
  echo "== fuzz $name for ${seconds}s"
  log=$build/$name.log
  if "$program" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^Done' "$log" || true
  else
    echo "fuzz $name FAILED; log: $log, inputs: $artifacts" >&2
    tail -n 40 "$log" >&2
    status=1
  fi
  ran=$((ran + 1))
done
if [ "$ran" -eq 0 ]; then
  echo "fuzz/run.sh: no fuzz targets were built" >&2
  exit 1
fi
exit $status
