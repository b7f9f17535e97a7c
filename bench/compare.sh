#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Whole-run benchmark: srcsearch against ripgrep on the Linux kernel's C
# sources (Debian's linux-source package).
#
#   bench/compare.sh [--small] [--runs N] [--words "w1 w2 ..."]...
#                    [--sweep] [--counts "1 3 10 30 100"] [--list FILE]
#                    [--cold] [--quad] [--options]
#                    [--pairs] [--pair-counts "3 10 100"] [--cold-pairs]
#                    [--quad-pairs] [--against BINARY]
#
# Sets up what is missing (ripgrep, hyperfine, jq, time, the kernel sources
# unpacked under ${SRCSEARCH_CORPUS:-/var/tmp/srcsearch-corpus}, a Release
# build of srcsearch in ${SRCSEARCH_BUILD:-<repo>/build/bench}; set
# SRCSEARCH_BIN to use a binary of your own). Each row of a table is one
# hyperfine session of:
#   srcsearch            srcsearch on every processor
#   rg                   ripgrep with its default threads
#   srcsearch (1 core)   srcsearch pinned to one processor with taskset
#   rg -j1               ripgrep on one thread
# every tool doing the same job: all *.c files, the words as fixed strings,
# ASCII case ignored, line numbers, output to a file. A row shows the
# medians, srcsearch's ratios to rg and rg -j1 (same core count) and the
# peak memory of srcsearch and rg (/usr/bin/time -v, one extra run); below
# the table, the fastest and slowest run of srcsearch and rg in each row.
#
# Tables (the words table runs when no other is asked for; the --words
# sets also feed --cold, --quad and --options):
#   words  one row per --words set (default "return kfree kmalloc", "kmalloc")
#   --sweep  one row per word count of --counts (default 1 3 10 30 100), the
#          first words of --list (default bench/words-shared.txt: kernel
#          identifiers, rare and common mixed, that share pieces such as
#          "spin_", "_lock", "_irq", "dev_" and "list_"; bench/words.txt
#          holds identifiers that share fewer)
#   --cold   the --words sets with the page cache dropped before every run
#          (hyperfine --prepare); needs root, and says so and skips
#          otherwise. Adds rg -j8: more reads in flight than processors.
#          Peak memory is taken from one run with the cache as it is.
#   --quad   the first --words set on the tree and on four hard-linked
#          copies of it under one root (cp -al, made once), and the ratio
#   --options  two rows per --words set, every tool on the *.c and *.h
#          files: srcsearch with "File types: .c, .h" and "Whole words
#          (Y/N): Y" in config.txt against rg -w -i, then with "Match case
#          (Y/N): Y" as well against rg -w -s
#   --pairs  srcsearch's own time for more words against its time for one:
#          for each count of --pair-counts (default 3 10 100), --runs
#          pairs of runs in turn, the first N words of --list then its
#          first word, each timed as a whole process (after one warm-up
#          pair); the median of the pair ratios, with the lowest and
#          highest. Taken pair by pair, the ratio holds where a shared
#          machine's speed drifts between separate sessions.
#   --cold-pairs  srcsearch against rg -j8 with the page cache dropped
#          before every run (root): for each --words set, --runs pairs of
#          runs in turn after one warm-up pair, each timed as a whole
#          process; the median of the pair ratios, with the lowest and
#          highest. A cold disk's speed drifts more than the processors'.
#   --quad-pairs  the 4x tree of --quad against one tree, for each --words
#          set: --runs pairs of runs in turn after one warm-up pair, each
#          timed as a whole process; the median of the pair ratios, with
#          the lowest and highest, for srcsearch and for rg (2 threads).
#   --against BINARY  this build against another srcsearch, such as an
#          earlier commit's: for each --words set, with the table page and
#          with the sections page, --runs pairs of runs in turn after one
#          warm-up pair, each timed as a whole process; the median of the
#          pair ratios (this build's time over BINARY's), with the lowest
#          and highest, and whether the two pages are the same bytes.
# --small searches drivers/net only (about 100 MB) for quick runs.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
corpus_root=${SRCSEARCH_CORPUS:-/var/tmp/srcsearch-corpus}
build_dir=${SRCSEARCH_BUILD:-$repo/build/bench}
word_list=$repo/bench/words-shared.txt
small=0
runs=10
word_sets=()
counts="1 3 10 30 100"
sweep=0
cold=0
quad=0
options=0
pairs=0
cold_pairs=0
quad_pairs=0
against=""
pair_counts="3 10 100"
list_given=0

usage() {
  # The comment at the top, after the licence line, up to its end.
  awk 'NR <= 2 { next } !/^#/ { exit } { sub(/^# ?/, ""); print }' \
    "${BASH_SOURCE[0]}"
  exit "${1:-0}"
}

while (($#)); do
  case $1 in
    --small) small=1 ;;
    --runs) runs=$2; shift ;;
    --words) word_sets+=("$2"); shift ;;
    --sweep) sweep=1 ;;
    --counts) counts=$2; sweep=1; shift ;;
    --list) word_list=$2; list_given=1; shift ;;
    --cold) cold=1 ;;
    --quad) quad=1 ;;
    --options) options=1 ;;
    --pairs) pairs=1 ;;
    --cold-pairs) cold_pairs=1 ;;
    --quad-pairs) quad_pairs=1 ;;
    --against) against=$2; shift ;;
    --pair-counts) pair_counts=$2; pairs=1; shift ;;
    -h | --help) usage 0 ;;
    *) echo "unknown argument: $1" >&2; usage 2 >&2 ;;
  esac
  shift
done
# A list alone asks for the sweep over it; with --pairs, for the pairs.
if ((list_given && !pairs)); then
  sweep=1
fi
if ((${#word_sets[@]} == 0)); then
  word_sets=("return kfree kmalloc" "kmalloc")
fi
# The runs take place in a scratch directory: a list named relative to
# where the script was started is found from there.
if [[ $word_list != /* ]]; then
  word_list=$PWD/$word_list
fi
if ((sweep || pairs)) && [[ ! -r $word_list ]]; then
  echo "cannot read the word list $word_list" >&2
  exit 2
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
cd "$work"
export SRCSEARCH_NO_OPEN=1

# Prints the number of .c files and their megabytes under $1.
tree_size() {
  find -L "$1" -name '*.c' -type f -printf '%s\n' |
    awk '{ n++; s += $1 } END { printf "%d files, %.0f MB\n", n, s / 1e6 }'
}

# Prints the first $1 words of the word list on one line.
first_words() {
  local available
  available=$(grep -c . "$word_list")
  if (($1 > available)); then
    log "$word_list holds $available words, not $1"
    exit 2
  fi
  grep . "$word_list" | head -n "$1" | tr '\n' ' ' | sed 's/ $//'
}

# Prints the root of four hard-linked copies of the searched root, making
# them first when that has not been done (the marker is written last).
quad_tree() {
  local quad_root i
  quad_root=$corpus_root/quad-$(basename "$tree")
  if ((small)); then
    quad_root+=-small
  fi
  if [[ ! -f $quad_root/.done ]]; then
    log "linking four copies of $root into $quad_root"
    rm -rf "$quad_root"
    mkdir -p "$quad_root"
    for i in 1 2 3 4; do
      cp -al "$root" "$quad_root/copy$i"
    done
    echo linked >"$quad_root/.done"
  fi
  printf '%s\n' "$quad_root"
}

# Whether this is a virtual machine whose balloon reports free memory to the
# host (virtio feature bit 5): memory a run frees may then be taken back by
# the host, and the next run to touch it waits for it again. Runs that
# write a new page each time spread widely there (see README.md).
page_reporting() {
  local features order
  order=$(cat /sys/module/page_reporting/parameters/page_reporting_order \
    2>/dev/null || echo "?")
  for features in /sys/bus/virtio/drivers/virtio_balloon/virtio*/features; do
    if [[ -r $features && $(cut -c 6 "$features") == 1 ]]; then
      printf 'on (virtio balloon; blocks of order %s and up)' "$order"
      return
    fi
  done
  printf 'off'
}

# Drops the page cache (root only).
drop_caches() {
  sync
  echo 3 >/proc/sys/vm/drop_caches
}

# Whether the page cache can be dropped here: root, and the knob writable.
can_drop_caches() {
  [[ $(id -u) -eq 0 ]] && drop_caches 2>/dev/null
}

# ---- Pairs ------------------------------------------------------------------

# Prints the median of the numbers on standard input, one a line, with the
# lowest and highest: "M (L to H)".
median_range() {
  sort -g | awk '{ r[NR] = $1 } END {
      m = NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
      printf "%.2f (%.2f to %.2f)", m, r[1], r[NR]
    }'
}

# Runs the commands $1 and $2 (shell functions, run from this directory)
# in turn, one warm-up pair and then $runs pairs, and prints the median of
# the ratios of their whole-run times, with the lowest and highest: "1.23
# (1.10 to 1.40)". $3, when given, runs untimed before each of the two.
# The clock is the shell's own, read without starting a process, its
# decimal mark made a point whatever the locale.
paired_ratios() {
  local first=$1 second=$2 prepare=${3:-} i start middle second_start end
  for ((i = -1; i < runs; i++)); do
    [[ -z $prepare ]] || "$prepare"
    start=${EPOCHREALTIME/,/.}
    "$first"
    middle=${EPOCHREALTIME/,/.}
    [[ -z $prepare ]] || "$prepare"
    second_start=${EPOCHREALTIME/,/.}
    "$second"
    end=${EPOCHREALTIME/,/.}
    if ((i < 0)); then
      continue  # the warm-up pair
    fi
    awk -v a="$start" -v b="$middle" -v c="$second_start" -v d="$end" \
      'BEGIN { printf "%.6f\n", (b - a) / (d - c) }'
  done | median_range
}

# Runs srcsearch on the words $2 ... in the directory $1, which holds its
# config.txt, its page and its console output.
srcsearch_in() {
  local dir=$1
  shift
  cd "$dir"
  "$srcsearch" "$@" >console.txt
  cd ..
}

# ripgrep's options for the job of srcsearch's default config.txt in the
# pairs (the tables' hyperfine commands spell them as $plain_rg_match).
rg_job=(-uu -n -i -F -g '*.c')

# Runs words $1 against words $2 by paired_ratios(). Each command runs in
# a directory of its own with the same config.txt, so that each run
# replaces the page of the same command's run before: putting a page in
# place removes the one it replaces, and a large page costs more to
# remove.
pair_ratios() {
  local many=() one=()
  read -ra many <<<"$1"
  read -ra one <<<"$2"
  mkdir -p pair-many pair-one
  cp config.txt pair-many/config.txt
  cp config.txt pair-one/config.txt
  run_many() { srcsearch_in pair-many "${many[@]}"; }
  run_one() { srcsearch_in pair-one "${one[@]}"; }
  paired_ratios run_many run_one
}

# Fills rg_args with "-e WORD" for each of the words $1.
rg_args_for() {
  local word
  rg_args=()
  for word in $1; do
    rg_args+=(-e "$word")
  done
}

# srcsearch against rg -j8 for words $1 by paired_ratios(), the page cache
# dropped before every run.
cold_pair_ratios() {
  local words=() rg_args=()
  read -ra words <<<"$1"
  rg_args_for "$1"
  mkdir -p pair-cold
  cp config.txt pair-cold/config.txt
  run_srcsearch() { srcsearch_in pair-cold "${words[@]}"; }
  run_rg() { rg -j8 "${rg_job[@]}" "${rg_args[@]}" "$root" >pair-cold/rg-8.txt || true; }
  paired_ratios run_srcsearch run_rg drop_caches
}

# A tool on the 4x tree ($quad_root) against the same tool on one tree
# ($root) for words $2, by paired_ratios(): srcsearch when $1 is srcsearch,
# else rg with its default threads. srcsearch runs in a directory of its
# own for each tree, whose config.txt names that tree.
quad_pair_ratios() {
  local words=() rg_args=()
  read -ra words <<<"$2"
  rg_args_for "$2"
  mkdir -p pair-quad pair-tree
  printf 'Search roots: %s\n' "$quad_root" >pair-quad/config.txt
  printf 'Search roots: %s\n' "$root" >pair-tree/config.txt
  quad_srcsearch() { srcsearch_in pair-quad "${words[@]}"; }
  tree_srcsearch() { srcsearch_in pair-tree "${words[@]}"; }
  quad_rg() { rg "${rg_job[@]}" "${rg_args[@]}" "$quad_root" >pair-quad/rg.txt || true; }
  tree_rg() { rg "${rg_job[@]}" "${rg_args[@]}" "$root" >pair-tree/rg.txt || true; }
  paired_ratios "quad_$1" "tree_$1"
}

# This build against the binary $against for words $1 with the page style
# $2, by paired_ratios(); each in a directory of its own.
against_pair_ratios() {
  local words=()
  read -ra words <<<"$1"
  mkdir -p pair-this pair-that
  printf 'Search roots: %s\nPage style: %s\n' "$root" "$2" >pair-this/config.txt
  cp pair-this/config.txt pair-that/config.txt
  run_this() { srcsearch_in pair-this "${words[@]}"; }
  run_that() { (cd pair-that && "$against" "${words[@]}" >console.txt); }
  paired_ratios run_this run_that
}

# ---- One row: one hyperfine session ----------------------------------------

# How ripgrep matches and which files it reads, for the job of srcsearch
# with config.txt holding $session_config after its roots: by default all
# *.c files, ASCII case ignored (rg -i).
plain_rg_match="-i -F -g '*.c'"
rg_match=$plain_rg_match
session_config=""

# Fills names[] and commands[] for words $1 on root $2; with cold=1 also
# rg -j8.
commands_for() {
  local words=$1 root=$2 rg_words="" word
  for word in $words; do
    rg_words+=" -e '$word'"
  done
  names=("srcsearch" "rg" "srcsearch (1 core)" "rg -j1")
  commands=(
    "'$srcsearch' $words >console.txt"
    "rg -uu -n $rg_match$rg_words '$root' >rg.txt"
    "cd one-core && taskset -c 0 '$srcsearch' $words >console.txt"
    "rg -j1 -uu -n $rg_match$rg_words '$root' >rg-1.txt"
  )
  if ((session_cold)); then
    names+=("rg -j8")
    commands+=("rg -j8 -uu -n $rg_match$rg_words '$root' >rg-8.txt")
  fi
}

# Peak resident memory of one run of a command, in MB.
peak_mb() {
  /usr/bin/time -v bash -c "$1" 2>&1 >/dev/null |
    awk -F': ' '/Maximum resident set size/ {printf "%.1f", $2 / 1024}'
}

# Runs one session for label $1, words $2, root $3 and prints its row;
# session_cold=1 drops the page cache before every run. Checks after it
# that srcsearch gave the same page on one core and all, and notes how many
# matching lines each tool reported.
run_row() {
  local label=$1 words=$2 root=$3 json=$work/session.json i
  printf 'Search roots: %s\n%s' "$root" "$session_config" >config.txt
  # The one-core runs write their page in a directory of their own, so that
  # no command has to move a page aside: a rename over an existing file
  # makes ext4 start writing the renamed file out before the rename returns
  # (a third of a second for a page of 400 MB), which the timing would
  # charge to srcsearch.
  mkdir -p one-core
  cp config.txt one-core/config.txt
  commands_for "$words" "$root"
  local args=()
  for i in "${!names[@]}"; do
    args+=(-n "${names[$i]}" "${commands[$i]}")
  done
  local timing=(--warmup 2 --runs "$runs")
  if ((session_cold)); then
    timing=(--runs "$runs" --prepare
      'sync; echo 3 >/proc/sys/vm/drop_caches')
  fi
  log "hyperfine: $label: $(wc -w <<<"$words") words on $root"
  hyperfine "${timing[@]}" --style basic --export-json "$json" \
    "${args[@]}" >&2

  local medians=()
  mapfile -t medians < <(jq -r '.results[].median' "$json")
  local peak_srcsearch peak_rg
  peak_srcsearch=$(peak_mb "${commands[0]}")
  peak_rg=$(peak_mb "${commands[1]}")

  awk -v label="$label" -v s="${medians[0]}" -v r="${medians[1]}" \
    -v s1="${medians[2]}" -v r1="${medians[3]}" -v r8="${medians[4]:-}" \
    -v ps="$peak_srcsearch" -v pr="$peak_rg" 'BEGIN {
      printf "| %s | %.3f s | %.3f s | %.3f s | %.3f s | %.2f | %.2f | %s | %s |",
        label, s, r, s1, r1, s / r, s1 / r1, ps, pr
      if (r8 != "") printf " %.3f s | %.2f |", r8, s / r8
      printf "\n"
    }' >>"$work/table.txt"

  local ranges
  ranges=$(jq -r '.results[0:2][] | "\(.min) \(.max)"' "$json" |
    awk '{ printf "%s%.3f to %.3f s", (NR > 1 ? ", rg " : ""), $1, $2 }')
  printf '%s: runs: srcsearch %s\n' "$label" "$ranges" >>"$work/notes.txt"

  local rows same
  rows=$(grep -c "<tr><td><a href=" one-core/out.html || true)
  if cmp -s out.html one-core/out.html &&
    cmp -s console.txt one-core/console.txt; then
    same="identical"
  else
    same="DIFFERENT"
  fi
  printf '%s: matching lines: srcsearch %s, rg %s, rg -j1 %s; page %s MB, one core and all cores: %s\n' \
    "$label" "$rows" "$(wc -l <rg.txt)" "$(wc -l <rg-1.txt)" \
    "$(awk -v s="$(stat -c %s out.html)" 'BEGIN { printf "%.0f", s / 1048576 }')" \
    "$same" >>"$work/notes.txt"
}

# Prints the table gathered in table.txt under the title $1, and its notes.
print_table() {
  local extra="" extra_rule=""
  if ((session_cold)); then
    extra=" rg -j8 | × rg -j8 |"
    extra_rule="---|---|"
  fi
  printf '\n%s\n\n' "$1"
  printf '| %s | srcsearch, %s cores | rg, %s threads | srcsearch, 1 core | rg -j1 | × rg | × rg -j1 | peak MB srcsearch | peak MB rg |%s\n' \
    "$2" "$(nproc)" "$(nproc)" "$extra"
  printf '|---|---|---|---|---|---|---|---|---|%s\n' "$extra_rule"
  cat "$work/table.txt"
  printf '\n'
  cat "$work/notes.txt"
  : >"$work/table.txt"
  : >"$work/notes.txt"
}

# ---- The tables ------------------------------------------------------------

printf 'corpus: %s (%s)\n' "$root" "$(tree_size "$root")"
printf 'processors: %s (%s)\n' "$(nproc)" \
  "$(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
printf 'runs: %s per command; medians\n' "$runs"
printf 'free page reporting: %s\n' "$(page_reporting)"
: >"$work/table.txt"
: >"$work/notes.txt"
session_cold=0

if ((!(sweep || cold || quad || options || pairs || cold_pairs || quad_pairs))) &&
  [[ -z $against ]]; then
  for words in "${word_sets[@]}"; do
    run_row "$words" "$words" "$root"
  done
  print_table "Page cache warm, after 2 warm-up runs" words
fi

if ((sweep)); then
  for count in $counts; do
    # An assignment, so that a list too short ends the script (set -e).
    words=$(first_words "$count")
    run_row "$count" "$words" "$root"
  done
  print_table "Word-count sweep (the first words of ${word_list#"$repo"/}), page cache warm" words
fi

if ((quad)); then
  quad_root=$(quad_tree)
  printf '4x tree: %s (%s)\n' "$quad_root" "$(tree_size "$quad_root")"
  run_row "1x tree" "${word_sets[0]}" "$root"
  run_row "4x tree" "${word_sets[0]}" "$quad_root"
  # The medians of both rows, from the table before it is printed.
  awk -F'|' 'NR == 1 { s = $3 + 0; r = $4 + 0 } NR == 2 {
      printf "4x tree / 1x tree: srcsearch %.2f, rg %.2f\n", ($3 + 0) / s, ($4 + 0) / r
    }' "$work/table.txt" >>"$work/notes.txt"
  print_table "One tree and four hard-linked copies of it: ${word_sets[0]}" tree
fi

if ((options)); then
  for words in "${word_sets[@]}"; do
    session_config=$'File types: .c, .h\nWhole words (Y/N): Y\n'
    rg_match="-w -i -F -g '*.c' -g '*.h'"
    run_row "$words: whole words (rg -w -i)" "$words" "$root"
    session_config+=$'Match case (Y/N): Y\n'
    rg_match="-w -s -F -g '*.c' -g '*.h'"
    run_row "$words: whole words, case matched (rg -w -s)" "$words" "$root"
  done
  session_config=""
  rg_match=$plain_rg_match
  print_table "Whole words on the .c and .h files, page cache warm" words
fi

if ((pairs)); then
  printf 'Search roots: %s\n' "$root" >config.txt
  one_word=$(first_words 1)
  header="| list |" rule="|---|" cells="| ${word_list#"$repo"/} |"
  for count in $pair_counts; do
    log "pairs: $count words and 1 word of $word_list, $runs pairs"
    header+=" $count / 1 |"
    rule+="---|"
    words=$(first_words "$count")
    cells+=" $(pair_ratios "$words" "$one_word") |"
  done
  printf '\nOwn time for more words against one word, %s pairs in turn, page cache warm\n\n' "$runs"
  printf '%s\n%s\n%s\n' "$header" "$rule" "$cells"
fi

if ((cold_pairs)); then
  if can_drop_caches; then
    printf 'Search roots: %s\n' "$root" >config.txt
    printf '\nsrcsearch against rg -j8, page cache dropped before every run, %s pairs in turn\n\n' "$runs"
    printf '| words | srcsearch / rg -j8 |\n|---|---|\n'
    for words in "${word_sets[@]}"; do
      log "cold pairs: $words, $runs pairs"
      printf '| %s | %s |\n' "$words" "$(cold_pair_ratios "$words")"
    done
  else
    printf '\ncold pairs: skipped: dropping the page cache needs root and a writable /proc/sys/vm/drop_caches\n'
  fi
fi

if [[ -n $against ]]; then
  printf '\nThis build against %s, %s pairs in turn, page cache warm\n\n' \
    "$against" "$runs"
  printf '| words | page | this / that | pages |\n|---|---|---|---|\n'
  for words in "${word_sets[@]}"; do
    for style in table sections; do
      log "against: $words, $style page, $runs pairs"
      ratio=$(against_pair_ratios "$words" "$style")
      same=differ
      cmp -s pair-this/out.html pair-that/out.html &&
        cmp -s pair-this/console.txt pair-that/console.txt && same=identical
      printf '| %s | %s | %s | %s |\n' "$words" "$style" "$ratio" "$same"
    done
  done
fi

if ((quad_pairs)); then
  quad_root=$(quad_tree)
  printf '\n4x tree against one tree, %s pairs in turn, page cache warm\n\n' "$runs"
  printf '| words | srcsearch 4x / 1x | rg 4x / 1x |\n|---|---|---|\n'
  for words in "${word_sets[@]}"; do
    log "quad pairs: $words, $runs pairs of each tool"
    printf '| %s | %s | %s |\n' "$words" \
      "$(quad_pair_ratios srcsearch "$words")" "$(quad_pair_ratios rg "$words")"
  done
fi

if ((cold)); then
  if can_drop_caches; then
    session_cold=1
    for words in "${word_sets[@]}"; do
      run_row "$words" "$words" "$root"
    done
    print_table "Page cache dropped before every run" words
    session_cold=0
  else
    printf '\ncold cache: skipped: dropping the page cache needs root and a writable /proc/sys/vm/drop_caches\n'
  fi
fi
