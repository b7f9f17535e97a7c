#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs a built tree into a scratch prefix and uses it as an outsider
# would: checks the installed layout, checks that each installed library
# defines only library symbols and holds no message that names the tool,
# compiles every public header alone as C11 and as C++17, builds the C++ consumer program with find_package() and
# again with pkg-config's flags, builds the C consumer with pkg-config's
# static flags, runs them, and runs the installed srcsearch on an empty
# tree. Then makes the Debian package and has lintian check it: any error or
# warning fails, and so does a missing lintian. Exits non-zero on the first
# failure.
# Usage: run_install_test.sh BUILD_DIR CMAKE CPACK CXX_COMPILER
# The C consumer is built with cc, as a C programmer would build it.
set -euo pipefail

build_dir=$1
cmake=$2
cpack=$3
cxx=$4
here=$(cd "$(dirname "$0")" && pwd)
consumer=$here/consumer
expected_app_output="2 entries, roots: lib"
expected_c_app_output="sum 55, 3 roots, roots: lib, depth 3"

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
[ -f "$prefix/share/man/man1/srcsearch.1.gz" ] ||
  fail "share/man/man1/srcsearch.1.gz is missing"
[ -f "$prefix/share/doc/srcsearch/copyright" ] ||
  fail "share/doc/srcsearch/copyright is missing"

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
text/byte_buf.h
text/dir_list.h
text/line_reader.h
text/str.h"
headers=$(cd "$prefix/include/srcsearch" && find . -type f | sed 's|^\./||' |
  LC_ALL=C sort)
[ "$headers" = "$expected_headers" ] ||
  fail "installed headers differ: got
$headers"
for internal in app_core platform_tool; do
  if find "$prefix" -name "*$internal*" | grep -q .; then
    fail "the tool's internal library $internal was installed"
  fi
done

# ---- What the libraries define ------------------------------------------------
# Each installed archive defines library symbols only. None of the tool's
# platform services (platform/tool_io.h, the platform_tool library) may be
# in one; every global symbol starts with a prefix of its library, has C
# linkage and is declared in an installed header. The one exception is
# what the compiler instantiates of the C++ standard library's inline code
# (weak symbols in std::, in builds without optimisation). No archive holds text that names the tool in a message:
# a library's message is its caller's to word.
command -v nm >/dev/null || fail "nm is not installed"
command -v strings >/dev/null || fail "strings is not installed"
command -v c++filt >/dev/null || fail "c++filt is not installed"
tool_symbols='platform_(page_|reader_|scratch_|dir_|open_page|open_regular'
tool_symbols+='|open_long_path|is_regular_file|keep_std|free_descriptors|cpu_'
tool_symbols+='|absolute_path|error_|strcmpi|ignore_)'
installed_headers=$(find "$prefix/include/srcsearch" -name '*.h' -exec cat {} +)
for name in platform dynarray text settings; do
  archive=$libdir/libsrcsearch_$name.a
  case $name in
    platform) prefixes='platform_' ;;
    dynarray) prefixes='array_' ;;
    text) prefixes='str_|list_|bytebuf_|read_line|for_each_' ;;
    settings) prefixes='settings_' ;;
  esac
  # "TYPE NAME" for every defined global symbol, NAME as the linker sees it.
  raw=$(nm -g --defined-only "$archive" | awk 'NF == 3 { print $2, $3 }')
  [ -n "$raw" ] || fail "nm finds no symbol in libsrcsearch_$name.a"
  found=$(awk '{ print $2 }' <<<"$raw" | grep -E "$tool_symbols" || true)
  [ -z "$found" ] ||
    fail "libsrcsearch_$name.a defines tool symbols:
$found"
  # The same, demangled: "TYPE NAME(ARGUMENTS)".
  demangled=$(nm -g --defined-only -C "$archive" |
    awk 'NF >= 3 && $2 ~ /^[A-Za-z]$/ { $1 = ""; print substr($0, 2) }')
  strays=$(grep -Ev "^[A-Za-z] ($prefixes)" <<<"$demangled" |
    grep -Ev '^[WV] (std|__gnu_cxx)::' || true)
  [ -z "$strays" ] ||
    fail "libsrcsearch_$name.a defines symbols outside its prefixes:
$strays"
  # Every installed header declares its functions inside extern "C", so a
  # C++ name is a helper that left its library: a shared one in an internal
  # header is static inline, not external.
  cxx_names=$(awk '$2 ~ /^_Z/ { print $1, $2 }' <<<"$raw" | c++filt |
    grep -Ev '^[WV] (std|__gnu_cxx)::' || true)
  [ -z "$cxx_names" ] ||
    fail "libsrcsearch_$name.a defines C++ names, which no installed" \
      "header declares:
$cxx_names"
  while read -r type symbol; do
    case $symbol in _Z*) continue ;; esac
    grep -qw -- "$symbol" <<<"$installed_headers" ||
      fail "libsrcsearch_$name.a defines $symbol ($type), which no" \
        "installed header declares"
  done <<<"$raw"
  if strings -a "$archive" | grep -F 'srcsearch:' >"$log"; then
    fail "libsrcsearch_$name.a holds text that names the tool:
$(cat "$log")"
  fi
done

# ---- Headers in C and in C++ ---------------------------------------------------
command -v cc >/dev/null || fail "no C compiler (cc) is installed"
for header in $expected_headers; do
  printf '#include <srcsearch/%s>\n' "$header" >"$scratch/header.c"
  quietly cc -std=c11 -Wall -Wextra -Wpedantic -Werror -fsyntax-only \
    -I"$prefix/include" -I"$prefix/include/srcsearch" "$scratch/header.c"
  quietly "$cxx" -std=c++17 -Wall -Wextra -Wpedantic -Werror -fsyntax-only \
    -x c++ -I"$prefix/include" -I"$prefix/include/srcsearch" \
    "$scratch/header.c"
done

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
case " $(pkg-config --cflags srcsearch) " in
  *..*) fail "pkg-config --cflags gives a path with '..' in it" ;;
esac

# The C consumer, built exactly as a C programmer would.
static_flags=$(pkg-config --cflags --libs --static srcsearch)
# shellcheck disable=SC2086
quietly cc -std=c11 -Wall -Werror -o "$scratch/app-c" "$consumer/app.c" \
  $static_flags
output=$("$scratch/app-c") || fail "the C app failed"
[ "$output" = "$expected_c_app_output" ] || fail "the C app printed '$output'"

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
  warnings=$(gzip -dc "$prefix/share/man/man1/srcsearch.1.gz" |
    groff -ww -man -z 2>&1)
  [ -z "$warnings" ] || fail "groff warns about srcsearch.1: $warnings"
fi

# ---- The Debian package --------------------------------------------------------
# The package needs a build configured for the prefix /usr (./test.sh and
# the test preset configure so); any other build is configured afresh for it.
if command -v dpkg-deb >/dev/null; then
  command -v lintian >/dev/null ||
    fail "lintian is not installed, so the Debian package cannot be checked"
  package_build=$build_dir
  if ! grep -qx 'CMAKE_INSTALL_PREFIX:PATH=/usr' "$build_dir/CMakeCache.txt"
  then
    package_build=$scratch/package-build
    source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' \
      "$build_dir/CMakeCache.txt")
    quietly "$cmake" -S "$source_dir" -B "$package_build" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr
    quietly "$cmake" --build "$package_build" -j 2
  fi
  quietly "$cpack" --config "$package_build/CPackConfig.cmake" -G DEB \
    -B "$scratch/package"
  deb=$(find "$scratch/package" -maxdepth 1 -name 'srcsearch_*.deb')
  [ -n "$deb" ] || fail "cpack made no .deb"
  contents=$(dpkg-deb --contents "$deb")
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || true)
  if [ -n "$multiarch" ]; then
    grep -q "/usr/lib/$multiarch/libsrcsearch_text.a" <<<"$contents" ||
      fail "the package has no /usr/lib/$multiarch/libsrcsearch_text.a"
  fi
  # Every tag lintian shows at all is an error, a warning or an
  # informational note that it was told to show; the first two fail.
  lintian_log=$scratch/lintian.log
  lintian --fail-on error,warning --tag-display-limit 0 "$deb" \
    >"$lintian_log" 2>&1 || {
    cat "$lintian_log" >&2
    fail "lintian finds errors or warnings in $(basename "$deb")"
  }
  if grep -E '^[EW]: ' "$lintian_log" >&2; then
    fail "lintian finds errors or warnings in $(basename "$deb")"
  fi
else
  echo "install test: dpkg-deb is missing; the Debian package is not checked"
fi

echo "install test passed"
