# The Windows stage of ./test.sh, which sources this file last and so lends
# it stage(), $jobs and $werror. It cross-compiles the tool, the libraries
# and their test suites for 64-bit Windows with mingw-w64 and runs the suites
# under Wine through ctest (cmake/mingw-w64-x86_64.cmake makes Wine the test
# emulator). Without the cross-compiler and Wine, and no way to install
# them, the stage says it is skipped and the run goes on.
#
# Wine runs headless in a prefix of its own, made afresh for every run under
# the build directory. Making a prefix takes some seconds and prints on
# standard error, so it is done once up front (wineboot -i); a persistent
# wineserver then spares each test program Wine's start-up, and is stopped
# when the stage ends, whatever its outcome.
# SRCSEARCH_WINDOWS_BUILD_DIR moves the build (default build/windows).

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  echo "tools/windows-tests.sh runs as the last stage of ./test.sh" >&2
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
)

windows_stage
