#!/usr/bin/env bash
# Installs a built tree into a scratch prefix and uses it as an outsider
# would: checks the installed layout, builds the consumer program with
# find_package() and again with pkg-config's flags, runs both, and runs the
# installed srcsearch on an empty tree. Exits non-zero on the first failure.
# Usage: run_install_test.sh BUILD_DIR CMAKE CXX_COMPILER
set -euo pipefail

build_dir=$1
cmake=$2
cxx=$3
here=$(cd "$(dirname "$0")" && pwd)
consumer=$here/consumer
expected_app_output="2 entries, roots: lib"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/srcsearch-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
log=$scratch/log

fail() {
  echo "install test: $*" >&2
  exit 1
}

# Runs a command with its output in the log, shown only when it fails.
quietly() {
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    fail "failed: $*"
  fi
}

# ---- Layout ------------------------------------------------------------------
quietly "$cmake" --install "$build_dir" --prefix "$prefix"

[ -x "$prefix/bin/srcsearch" ] || fail "bin/srcsearch is missing"
[ -f "$prefix/share/man/man1/srcsearch.1" ] ||
  fail "share/man/man1/srcsearch.1 is missing"

pc_file=$(find "$prefix" -name srcsearch.pc)
[ -n "$pc_file" ] || fail "srcsearch.pc is missing"
libdir=$(dirname "$(dirname "$pc_file")")
for name in platform dynarray text settings; do
  [ -f "$libdir/libsrcsearch_$name.a" ] ||
    fail "libsrcsearch_$name.a is missing from $libdir"
done
for file in srcsearchConfig.cmake srcsearchConfigVersion.cmake \
    srcsearchTargets.cmake; do
  [ -f "$libdir/cmake/srcsearch/$file" ] || fail "$file is missing"
done

# Exactly the public headers, and nothing of the tool's own code.
expected_headers="dynarray/array_file.h
dynarray/dynarray.h
platform/alloc.h
platform/platform.h
settings/settings.h
text/dir_list.h
text/line_reader.h
text/str.h"
headers=$(cd "$prefix/include/srcsearch" && find . -type f | sed 's|^\./||' |
  LC_ALL=C sort)
[ "$headers" = "$expected_headers" ] ||
  fail "installed headers differ: got
$headers"
if find "$prefix" -name '*app_core*' | grep -q .; then
  fail "the tool's internal library app_core was installed"
fi

# ---- CMake package -----------------------------------------------------------
quietly "$cmake" -S "$consumer" -B "$scratch/consumer-build" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx"
found_dir=$(sed -n 's/^srcsearch_DIR:PATH=//p' \
  "$scratch/consumer-build/CMakeCache.txt")
case $found_dir in
  "$prefix"/*) ;;
  *) fail "find_package took the package from '$found_dir', not the prefix" ;;
esac
quietly "$cmake" --build "$scratch/consumer-build"
output=$("$scratch/consumer-build/app") || fail "the CMake-built app failed"
[ "$output" = "$expected_app_output" ] ||
  fail "the CMake-built app printed '$output'"

# ---- pkg-config ------------------------------------------------------------
command -v pkg-config >/dev/null || fail "pkg-config is not installed"
export PKG_CONFIG_PATH=$libdir/pkgconfig
flags=$(pkg-config --cflags --libs srcsearch) ||
  fail "pkg-config does not know srcsearch"
pc_prefix=$(cd "$(pkg-config --variable=prefix srcsearch)" && pwd -P)
[ "$pc_prefix" = "$(cd "$prefix" && pwd -P)" ] ||
  fail "srcsearch.pc names the prefix '$pc_prefix'"
# shellcheck disable=SC2086  # the flags are meant to be split into words
quietly "$cxx" -std=c++17 -o "$scratch/app-pc" "$consumer/app.cpp" $flags
output=$("$scratch/app-pc") || fail "the pkg-config-built app failed"
[ "$output" = "$expected_app_output" ] ||
  fail "the pkg-config-built app printed '$output'"

# ---- The installed tool ------------------------------------------------------
run=$scratch/run
mkdir -p "$run/empty"
printf 'Search roots: empty\n' >"$run/config.txt"
status=0
(cd "$run" && SRCSEARCH_NO_OPEN=1 "$prefix/bin/srcsearch" foo \
  >"$run/stdout" 2>"$run/stderr" </dev/null) || status=$?
[ $status -eq 0 ] || fail "srcsearch exited with status $status"
[ "$(cat "$run/stdout")" = "Scanning empty" ] ||
  fail "srcsearch printed: $(cat "$run/stdout")"
[ ! -s "$run/stderr" ] || fail "srcsearch wrote to standard error"
[ -s "$run/out.html" ] || fail "srcsearch wrote no out.html"
grep -q '<th>foo</th>' "$run/out.html" ||
  fail "out.html lacks the word's column"

# ---- The manual page ---------------------------------------------------------
if command -v groff >/dev/null; then
  warnings=$(groff -ww -man -z "$prefix/share/man/man1/srcsearch.1" 2>&1)
  [ -z "$warnings" ] || fail "groff warns about srcsearch.1: $warnings"
fi

echo "install test passed"
