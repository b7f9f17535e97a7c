#!/usr/bin/env bash
# Whole-run benchmark: srcsearch against ripgrep and GNU grep on the Linux
# kernel's C sources (Debian's linux-source package), page cache warm.
#
#   bench/compare.sh [--small] [--runs N] [--words "w1 w2 ..."]...
#
# Sets up what is missing (ripgrep, hyperfine, jq, time, the kernel sources
# unpacked under ${SRCSEARCH_CORPUS:-/var/tmp/srcsearch-corpus}, a Release
# build of srcsearch in ${SRCSEARCH_BUILD:-<repo>/build/bench}; set
# SRCSEARCH_BIN to use a binary of your own), then for each word set runs one
# hyperfine session of:
#   srcsearch (1 core)   srcsearch pinned to one processor with taskset
#   srcsearch            srcsearch on every processor
#   rg -j1 / rg          ripgrep on one thread / its default threads
#   grep                 GNU grep -r
# every tool doing the same job: all *.c files, the words as fixed strings,
# ASCII case ignored, line numbers, output to a file. It prints the medians,
# their ratios to rg -j1 and rg, each command's peak memory (/usr/bin/time
# -v, one extra run) and the matching lines each tool reported.
# --small searches drivers/net only (about 100 MB) for quick runs.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
corpus_root=${SRCSEARCH_CORPUS:-/var/tmp/srcsearch-corpus}
build_dir=${SRCSEARCH_BUILD:-$repo/build/bench}
small=0
runs=10
word_sets=()

usage() {
  sed -n '2,21p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
  exit "${1:-0}"
}

while (($#)); do
  case $1 in
    --small) small=1 ;;
    --runs) runs=$2; shift ;;
    --words) word_sets+=("$2"); shift ;;
    -h | --help) usage 0 ;;
    *) echo "unknown argument: $1" >&2; usage 2 >&2 ;;
  esac
  shift
done
if ((${#word_sets[@]} == 0)); then
  word_sets=("return kfree kmalloc" "kmalloc")
fi

log() { printf '%s\n' "$*" >&2; }

# ---- Set-up ----------------------------------------------------------------

install_missing() {
  local packages=()
  command -v rg >/dev/null || packages+=(ripgrep)
  command -v hyperfine >/dev/null || packages+=(hyperfine)
  command -v jq >/dev/null || packages+=(jq)
  command -v taskset >/dev/null || packages+=(util-linux)
  [[ -x /usr/bin/time ]] || packages+=(time)
  if [[ -z ${SRCSEARCH_BIN:-} ]]; then
    command -v cmake >/dev/null || packages+=(cmake)
    command -v g++ >/dev/null || packages+=(g++)
  fi
  compgen -G '/usr/src/linux-source-*.tar.*' >/dev/null ||
    packages+=(linux-source)
  if ((${#packages[@]})); then
    local sudo=()
    if [[ $(id -u) -ne 0 ]]; then
      sudo=(sudo)
    fi
    log "installing: ${packages[*]}"
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
      apt-get install -y -qq "${packages[@]}" >/dev/null
  fi
}

# Prints the unpacked tree's path, unpacking the newest kernel tarball first
# when that has not been done. The marker file is written last, so an
# interrupted unpack is redone.
corpus_tree() {
  local tarball name
  tarball=$(compgen -G '/usr/src/linux-source-*.tar.*' | sort -V | tail -n 1)
  name=$(basename "$tarball")
  name=${name%.tar.*}
  if [[ ! -f $corpus_root/.done || ! -d $corpus_root/$name ]]; then
    log "unpacking $tarball into $corpus_root"
    mkdir -p "$corpus_root"
    rm -rf "${corpus_root:?}/$name" "$corpus_root/.done"
    tar -xf "$tarball" -C "$corpus_root"
    echo unpacked >"$corpus_root/.done"
  fi
  printf '%s\n' "$corpus_root/$name"
}

srcsearch_binary() {
  if [[ -n ${SRCSEARCH_BIN:-} ]]; then
    printf '%s\n' "$SRCSEARCH_BIN"
    return
  fi
  log "building srcsearch (Release) in $build_dir"
  cmake -S "$repo" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$build_dir" --target srcsearch -j "$(nproc)" >/dev/null
  printf '%s\n' "$build_dir/app/srcsearch"
}

install_missing
tree=$(corpus_tree)
srcsearch=$(srcsearch_binary)
root=$tree
if ((small)); then
  root=$tree/drivers/net
fi

# srcsearch reads config.txt from its working directory: a scratch one.
work=$(mktemp -d "${TMPDIR:-/tmp}/srcsearch-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
printf 'Search roots: %s\n' "$root" >"$work/config.txt"
cd "$work"
export SRCSEARCH_NO_OPEN=1

read -r files megabytes < <(find "$root" -name '*.c' -type f -printf '%s\n' |
  awk '{ n++; s += $1 } END { printf "%d %.0f\n", n, s / 1e6 }')

# ---- One word set ----------------------------------------------------------

# Names and commands of one session, in the order they are shown.
names=("srcsearch (1 core)" "srcsearch" "rg -j1" "rg" "grep")

commands_for() {
  local words=$1 rg_words="" grep_words="" word
  for word in $words; do
    rg_words+=" -e '$word'"
    grep_words+=" -e '$word'"
  done
  commands=(
    "taskset -c 0 '$srcsearch' $words >console-1.txt && mv out.html out-1.html"
    "'$srcsearch' $words >console.txt"
    "rg -j1 -uu -n -i -F -g '*.c'$rg_words '$root' >rg-1.txt"
    "rg -uu -n -i -F -g '*.c'$rg_words '$root' >rg.txt"
    "LC_ALL=C grep -r -n -i -F --include='*.c'$grep_words '$root' >grep.txt"
  )
}

# Peak resident memory of one run of a command, in MB.
peak_mb() {
  /usr/bin/time -v bash -c "$1" 2>&1 >/dev/null |
    awk -F': ' '/Maximum resident set size/ {printf "%.1f", $2 / 1024}'
}

run_session() {
  local words=$1 json=$work/session.json i
  commands_for "$words"
  local args=()
  for i in "${!names[@]}"; do
    args+=(-n "${names[$i]}" "${commands[$i]}")
  done
  log "hyperfine: '$words' on $root"
  hyperfine --warmup 2 --runs "$runs" --style basic --export-json "$json" \
    "${args[@]}" >&2

  local peaks=()
  for i in "${!names[@]}"; do
    peaks+=("$(peak_mb "${commands[$i]}")")
  done

  # The runs above left each tool's output behind: the matching lines each
  # reported, and whether srcsearch gave the same page on one core and all.
  local rows same
  rows=$(grep -c "<tr><td><a href=" out.html || true)
  if cmp -s out.html out-1.html && cmp -s console.txt console-1.txt; then
    same="identical"
  else
    same="DIFFERENT"
  fi

  local medians=()
  mapfile -t medians < <(jq -r '.results[].median' "$json")
  local rg1=${medians[2]} rgn=${medians[3]}

  printf '\nwords: %s\n' "$words"
  printf '%-20s %10s %10s %10s %10s\n' command "median s" "x rg -j1" "x rg" \
    "peak MB"
  for i in "${!names[@]}"; do
    awk -v name="${names[$i]}" -v m="${medians[$i]}" -v a="$rg1" -v b="$rgn" \
      -v p="${peaks[$i]}" \
      'BEGIN { printf "%-20s %10.3f %10.2f %10.2f %10s\n", name, m, m / a, m / b, p }'
  done
  printf 'matching lines: srcsearch %s, rg -j1 %s, rg %s, grep %s\n' \
    "$rows" "$(wc -l <rg-1.txt)" "$(wc -l <rg.txt)" "$(wc -l <grep.txt)"
  printf 'srcsearch page %s MB, one core and all cores: %s\n' \
    "$(awk -v s="$(stat -c %s out.html)" 'BEGIN { printf "%.0f", s / 1048576 }')" \
    "$same"
}

printf 'corpus: %s (%s .c files, %s MB)\n' "$root" "$files" "$megabytes"
printf 'processors: %s (%s)\n' "$(nproc)" \
  "$(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
printf 'runs: %s per command after 2 warm-up runs; medians in seconds\n' "$runs"
for words in "${word_sets[@]}"; do
  run_session "$words"
done
