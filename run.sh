#!/usr/bin/env bash
# Builds srcsearch in release mode (installing what is missing) and runs it
# in the current directory with the given words: ./run.sh WORD...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/tools/ensure-deps.sh"
ensure_packages "${BUILD_PACKAGES[@]}"
cmake -S "$here" -B "$here/build/release" -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=OFF -DSRCSEARCH_BUILD_BENCH=OFF >/dev/null
cmake --build "$here/build/release" --target srcsearch -j "$(nproc)" >/dev/null
exec "$here/build/release/app/srcsearch" "$@"
