#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds srcsearch in release mode and runs it in the current directory with
# the given words: ./run.sh WORD... The first run installs what the build
# needs (a compiler, CMake, make), then configures and builds the tool. A
# later run builds again only when a file the tool is built from is newer
# than the last good build, so an unchanged tree starts the search at once.
set -euo pipefail
# The repository's absolute path, found without starting a process: every
# one started here is time added to the search.
here=$PWD
case $0 in
  */*)
    CDPATH='' cd "${0%/*}"
    here=$PWD
    CDPATH='' cd "$OLDPWD"
    ;;
esac
build=$here/build/release
tool=$build/app/srcsearch
log=$build/run.log
# Touched at the start of every build that then succeeds: a file edited
# while a build runs is newer than it, and is built on the next run.
stamp=$build/run.stamp

build_failed() {
  cat "$log" >&2
  echo "run.sh: building srcsearch failed (log: $log)" >&2
  exit 1
}

# Prints the first file the tool is built from that is newer than the stamp
# (the sources and headers of the tool and its libraries, and the CMake
# files), or nothing. make would find the same in about half a second.
changed_source() {
  find "$here/CMakeLists.txt" "$here/cmake" "$here/app" "$here/platform" \
    "$here/dynarray" "$here/text" "$here/settings" -newer "$stamp" -print \
    -quit 2>/dev/null
}

if [ ! -f "$build/CMakeCache.txt" ] || [ ! -x "$tool" ]; then
  source "$here/tools/ensure-deps.sh"
  ensure_packages "${BUILD_PACKAGES[@]}"
  echo "building srcsearch (first run only)…"
  mkdir -p "$build"
  rm -f "$stamp"
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF -DSRCSEARCH_BUILD_BENCH=OFF >"$log" 2>&1 ||
    build_failed
fi
if [ ! -f "$stamp" ] || [ -n "$(changed_source)" ]; then
  touch "$stamp.new"
  # make rebuilds what changed, and reconfigures when a CMake file did.
  cmake --build "$build" --target srcsearch -j "$(nproc)" >"$log" 2>&1 ||
    build_failed
  mv -f "$stamp.new" "$stamp"
fi
exec "$tool" "$@"
