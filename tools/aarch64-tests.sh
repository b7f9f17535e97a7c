# SPDX-License-Identifier: MIT
# The AArch64 stage of ./test.sh all, which sources this file after its
# normal build (build/test) and lends it stage(). It cross-compiles the
# tool and the unit and end-to-end suites for Linux on AArch64 with
# Debian's g++-aarch64-linux-gnu, where the search and the escaping take
# their NEON paths, and runs the suites under qemu-user:
# cmake/aarch64-linux-gnu.cmake makes qemu-aarch64 the test emulator, and
# SRCSEARCH_WRAPPER puts it in front of the tool that the end-to-end suite
# runs. (A program under qemu-user that starts an x86-64 one, as the suite
# starts the shell and qemu itself, starts it natively.) Without the
# cross-compiler and qemu-user, and no way to install them, the stage says
# it is skipped and the run goes on.
#
# One test does not run here: PlatformAllocFail.RunsTheHandlerTheProgramSets
# compares all that a child ended by SIGABRT writes on standard error, and
# qemu-user writes a line of its own there ("qemu: uncaught target signal
# 6 ..."), whatever the limit on core files. Every other stage runs it.
#
# Then the pages: the AArch64 tool and the x86-64 tool of build/test search
# the same tree (the example tree and generated files with every kind of
# line end) for the first 1, 3, 12 and 100 words of bench/words.txt; their
# pages, consoles, standard errors and exit statuses must be the same byte
# for byte.
# SRCSEARCH_AARCH64_BUILD_DIR moves the build (default build/aarch64).

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  echo "tools/aarch64-tests.sh runs as a stage of ./test.sh all" >&2
  exit 2
fi

aarch64_stage() (
  local dir=${SRCSEARCH_AARCH64_BUILD_DIR:-build/aarch64}
  local name="AArch64 tests under qemu-user"
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)

  local install_log="$dir/install.log"
  if ! ensure_packages g++-aarch64-linux-gnu qemu-user googletest \
      >"$install_log" 2>&1; then
    echo "== $name: skipped, the AArch64 cross-compiler and qemu-user" \
      "cannot be installed (see $install_log)"
    return 0
  fi
  cat "$install_log"

  local sysroot=/usr/aarch64-linux-gnu
  local suites=(platform_tests dynarray_tests text_tests settings_tests
    app_tests e2e_tests)
  build_targets=(srcsearch "${suites[@]}")
  ctest_options=(-L "^($(IFS='|'; echo "${suites[*]}"))\$" --no-tests=error
    -E '^PlatformAllocFail\.RunsTheHandlerTheProgramSets$')
  SRCSEARCH_WRAPPER="qemu-aarch64 -L $sysroot" \
    stage "$name" "$dir" \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSRCSEARCH_BUILD_BENCH=OFF
  aarch64_page_check "$dir" "$PWD/build/test" "$sysroot"
)

# aarch64_make_tree DIR: the example tree, and beside it generated files
# that hold words of bench/words.txt in both letter cases, cut short, next
# to the bytes that escaping changes, at every offset, with every kind of
# line end (LF, CR LF, a lone CR, NUL, none at the end), on a line of
# 300,000 bytes and after stretches of thousands of empty lines.
aarch64_make_tree() {
  local tree=$1
  rm -rf "$tree"
  mkdir -p "$tree"
  cp -R examples/config.txt examples/src "$tree/"
  python3 - "$tree/src/generated" bench/words.txt <<'EOF'
import os
import random
import sys

out, words_path = sys.argv[1], sys.argv[2]
with open(words_path) as f:
    words = [w for w in f.read().split("\n") if w]
rand = random.Random(2024)
os.makedirs(out)

def token():
    kind = rand.randrange(10)
    word = rand.choice(words)
    if kind == 0:
        return word.upper()
    if kind == 1:
        return "".join(c.upper() if rand.randrange(2) else c for c in word)
    if kind == 2:
        return word[:rand.randrange(1, len(word) + 1)]
    if kind == 3:
        return rand.choice(["&", "<", ">", '"', "'", "&amp;", "\xe9", "\t"])
    if kind == 4:
        return "x" * rand.randrange(40)
    return word

def line():
    return " ".join(token() for _ in range(rand.randrange(12))) + \
        rand.choice(["", ";", "(x);", " /* <b> */"])

def write(name, text):
    with open(os.path.join(out, name), "wb") as f:
        f.write(text.encode("latin-1"))

for name, end in [("lf.c", "\n"), ("crlf.c", "\r\n"), ("cr.c", "\r"),
                  ("nul.c", "\0")]:
    write(name, "".join(line() + end for _ in range(400)))
write("mixed.c", "".join(
    line() + rand.choice(["\n", "\r\n", "\r", "\0", "\r\r\n", "\n\r"])
    for _ in range(600)))
write("no_final_end.c", "\n".join(line() for _ in range(50)))
# Every word at every offset from 0 to 40 of a line.
write("offsets.c", "".join(
    "." * offset + word + "\n" for word in words[:20] for offset in range(41)))
long_line = "".join(
    "y" * rand.randrange(2000) + rand.choice(words) + " & "
    for _ in range(300))
write("long_line.c", long_line[:300000] + "\n" + line() + "\n")
write("sparse.c", "".join(
    rand.choice(words) + rand.choice(["\n", "\r\n", "\r"]) * 5000
    for _ in range(12)))
write("UPPER.C", "".join(line().upper() + "\n" for _ in range(100)))
EOF
}

# aarch64_page_check BUILD_DIR X86_BUILD_DIR SYSROOT: runs the AArch64
# tool of BUILD_DIR under qemu-aarch64 and the x86-64 tool of X86_BUILD_DIR
# on the tree of aarch64_make_tree for 1, 3, 12 and 100 words, and compares
# what they give. Returns non-zero, after saying why, on any difference.
aarch64_page_check() {
  local dir=$1 x86_dir=$2 sysroot=$3
  echo "== AArch64 and x86-64 pages, byte for byte"
  local arm_tool=$dir/app/srcsearch x86_tool=$x86_dir/app/srcsearch
  if [ ! -x "$x86_tool" ]; then
    echo "no x86-64 tool at $x86_tool: ./test.sh all builds it first" >&2
    return 1
  fi
  local tree=$dir/pages/tree
  aarch64_make_tree "$tree"
  local count words failed=0
  for count in 1 3 12 100; do
    mapfile -t words < <(head -n "$count" bench/words.txt)
    local arch status rows
    for arch in aarch64 x86-64; do
      local result=$dir/pages/$count.$arch
      status=0
      if [ "$arch" = aarch64 ]; then
        (cd "$tree" && SRCSEARCH_NO_OPEN=1 qemu-aarch64 -L "$sysroot" \
          "$arm_tool" "${words[@]}" >"$result.console" 2>"$result.err" \
          </dev/null) || status=$?
      else
        (cd "$tree" && SRCSEARCH_NO_OPEN=1 "$x86_tool" "${words[@]}" \
          >"$result.console" 2>"$result.err" </dev/null) || status=$?
      fi
      echo "$status" >"$result.status"
      mv "$tree/out.html" "$result.html" 2>/dev/null || true
    done
    local a=$dir/pages/$count.aarch64 x=$dir/pages/$count.x86-64 part
    local verdict="the same"
    for part in html console err status; do
      if ! cmp "$a.$part" "$x.$part"; then
        verdict="different"
        failed=1
      fi
    done
    rows=$(grep -c '<tr><td><a href=' "$x.html" 2>/dev/null || true)
    if [ "$(cat "$x.status")" != 0 ] || [ "${rows:-0}" -eq 0 ]; then
      echo "$count words: exit status $(cat "$x.status"), ${rows:-0}" \
        "matching lines; a page with matches was expected" >&2
      failed=1
    fi
    echo "$count words: $(wc -c <"$x.html") bytes, $rows matching lines;" \
      "page, console, standard error and exit status $verdict"
  done
  if [ $failed -ne 0 ]; then
    echo "the AArch64 and x86-64 tools differ (see $dir/pages)" >&2
    return 1
  fi
}

aarch64_stage
