# SPDX-License-Identifier: MIT
# The Windows stage of ./test.sh all, which sources this file last and so
# lends it stage(), $jobs and $werror. It cross-compiles the tool, the
# libraries and their test suites for 64-bit Windows with mingw-w64 and runs
# the suites under Wine through ctest (cmake/mingw-w64-x86_64.cmake makes
# Wine the test emulator). Without the cross-compiler and Wine, and no way
# to install them, the stage says it is skipped and the run goes on.
#
# Wine runs headless in a prefix of its own, made afresh for every run under
# the build directory. Making a prefix takes some seconds and prints on
# standard error, so it is done once up front (wineboot -i); a persistent
# wineserver then spares each test program Wine's start-up, and is stopped
# when the stage ends, whatever its outcome.
# SRCSEARCH_WINDOWS_BUILD_DIR moves the build (default build/windows).
#
# Then the Windows download: cpack makes srcsearch-VERSION-win64.zip from
# the same build, the zip is unpacked into a fresh folder, and the example
# inside is run under Wine as a Windows user runs it (srcsearch.exe and the
# words, in a console in the example folder); its page must hold the
# expected summary rows and matching lines.

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  echo "tools/windows-tests.sh runs as the last stage of ./test.sh all" >&2
  exit 2
fi

windows_stage() (
  local dir=${SRCSEARCH_WINDOWS_BUILD_DIR:-build/windows}
  local name="Windows tests under Wine"
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)

  local install_log="$dir/install.log"
  if ! ensure_packages g++-mingw-w64-x86-64 wine wine64 googletest \
      >"$install_log" 2>&1; then
    echo "== $name: skipped, the mingw-w64 cross-compiler and Wine" \
      "cannot be installed (see $install_log)"
    return 0
  fi
  cat "$install_log"

  export WINEPREFIX="$dir/wineprefix"
  export WINEDEBUG=-all
  # No desktop menu entries for what the prefix holds.
  export WINEDLLOVERRIDES=winemenubuilder.exe=d
  # Opening a page ends in Wine's browser helper; it must find a harmless
  # command rather than a browser. (Switching the helper off makes
  # "explorer out.html" wait forever.)
  export BROWSER=true
  unset DISPLAY WAYLAND_DISPLAY

  # The server is made persistent before wineboot starts Wine's own
  # services, so that they stay up for the build and the tests and keep
  # wineboot's log as their output: started later by a test program, they
  # would hold on to ctest's output pipe and ctest would wait for them.
  # A server left over from an interrupted run goes first.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  wineserver -p
  trap 'wineserver -k 2>/dev/null || true' EXIT
  if ! wineboot -i >"$dir/wineboot.log" 2>&1; then
    echo "== $name: cannot make a Wine prefix in $WINEPREFIX" >&2
    cat "$dir/wineboot.log" >&2
    return 1
  fi

  # Now and then a Wine process ends at once, with no output and a failure
  # status, before the test program has run at all: seen once, on a test
  # that always skips here, and not again in some 2,500 test runs since.
  # A failed test is therefore run once more, and stage() lists every such
  # retry. The shorter timeout bounds what a Wine process that never exits
  # can cost; the slowest test takes under a minute.
  ctest_options=(--repeat until-pass:2 --timeout 300)
  # The "windows" preset names the toolchain file; -B keeps the build here.
  stage "$name" "$dir" --preset windows
  windows_download_check "$dir"
)

# windows_download_check BUILD_DIR: makes the zip from a finished Windows
# build, unpacks it afresh and runs its example under Wine (in the Wine
# prefix set up above). Returns non-zero, after saying why, on any failure.
windows_download_check() {
  local dir=$1
  echo "== Windows download: the zip, unpacked, its example under Wine"
  local version
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
  local out=$dir/download
  local zip=$out/srcsearch-$version-win64.zip
  local top=$out/unpacked/srcsearch-$version-win64
  rm -rf "$out"
  mkdir -p "$out/unpacked"
  if ! (cd "$dir" && cpack -G ZIP -B "$out") >"$out/cpack.log" 2>&1; then
    cat "$out/cpack.log"
    echo "cpack could not make the zip" >&2
    return 1
  fi
  if [ ! -f "$zip" ]; then
    echo "cpack made no $(basename "$zip")" >&2
    return 1
  fi
  (cd "$out/unpacked" && cmake -E tar xf "$zip")
  local file
  for file in srcsearch.exe README.md LICENSE examples/config.txt \
      examples/src/main.c; do
    if [ ! -f "$top/$file" ]; then
      echo "the zip lacks srcsearch-$version-win64/$file" >&2
      return 1
    fi
  done

  local example=$top/examples status=0
  (cd "$example" && SRCSEARCH_NO_OPEN=1 wine ../srcsearch.exe buffer free \
    conn >console.txt 2>&1 </dev/null) || status=$?
  if [ $status -ne 0 ] || [ ! -s "$example/out.html" ]; then
    cat "$example/console.txt"
    echo "the example run exited with status $status" >&2
    return 1
  fi
  # One summary row per source file with its counts of buffer, free and
  # conn; the folder under dailysrc/ is skipped; 41 matching lines. The rows
  # may come in any order, and the page has Windows line ends.
  local page row missing=0
  page=$(tr -d '\r' <"$example/out.html")
  for row in \
      'src\main.c</a></th><td>6</td><td>2</td><td>6</td></tr>' \
      'src\util\buffer.c</a></th><td>10</td><td>4</td><td></td></tr>' \
      'src\net\conn.c</a></th><td>2</td><td>1</td><td>15</td></tr>' \
      'src\dailysrc\scratch.c</a></th><td>1</td><td></td><td></td></tr>'; do
    if ! grep -qF "$row" <<<"$page"; then
      echo "the example page lacks the row ending: $row" >&2
      missing=1
    fi
  done
  if grep -qF 'stale.c' <<<"$page"; then
    echo "the example page lists a file below dailysrc" >&2
    missing=1
  fi
  local lines
  lines=$(grep -c '<tr><td><a href=' <<<"$page" || true)
  if [ "$lines" != 41 ]; then
    echo "the example page has $lines matching lines, not 41" >&2
    missing=1
  fi
  if [ $missing -ne 0 ]; then
    echo "(page: $example/out.html)" >&2
    return 1
  fi
  echo "$(basename "$zip"): unpacked, example run, page checked"
}

windows_stage
