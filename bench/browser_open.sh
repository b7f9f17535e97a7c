#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# How long a browser takes to open the pages of both styles: headless
# Chromium takes a screenshot of each, on the Linux kernel's C sources (the
# tree and build of compare.sh).
#
#   bench/browser_open.sh [--runs N] [--timeout SECONDS] [--keep DIR]
#                         [--style table|sections]
#
# The searches: "return kfree kmalloc" on the whole tree (kernel) and
# "return" on drivers/net; each is run once per style to write its page.
# Every screenshot runs
#   chromium --headless --no-sandbox --disable-gpu --disable-quic
#     --no-first-run --disable-background-networking
#     --disable-component-update --disable-sync --user-data-dir=<fresh>
#     --screenshot=<png> --window-size=1280,900 file://<page>
# with a fresh profile each time, and is timed from start to exit. A tiny
# page, timed the same way, gives the browser's own start-up. A row gives
# the page's bytes, the median of N runs (default 3) less the median
# start-up, and the fastest and slowest runs as timed; a run that takes
# longer than the timeout (default 120 s) or leaves no screenshot is "not
# done", and the page's other runs are left out. --keep DIR keeps each
# page's last screenshot; --style times the pages of one style only.
# Installs chromium from the distribution when it is missing.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pages.sh"

runs=3
timeout_s=120
keep=""
styles="sections table"
usage() {
  awk 'NR <= 2 { next } !/^#/ { exit } { sub(/^# ?/, ""); print }' \
    "${BASH_SOURCE[0]}"
  exit "${1:-0}"
}
while (($#)); do
  case $1 in
    --runs) runs=$2; shift ;;
    --timeout) timeout_s=$2; shift ;;
    --keep) keep=$2; shift ;;
    --style) styles=$2; shift ;;
    -h | --help) usage 0 ;;
    *) echo "unknown argument: $1" >&2; usage 2 >&2 ;;
  esac
  shift
done

pages_setup chromium
chromium=$(command -v chromium)
if [[ -n $keep ]]; then
  mkdir -p "$keep"
fi

# Takes a screenshot of file $1 into $2 and prints the seconds it took, or
# "not done".
screenshot() {
  local profile start end rc=0
  profile=$(mktemp -d "$work/profile.XXXXXX")
  rm -f "$2"
  start=$(date +%s.%N)
  timeout "$timeout_s" "$chromium" --headless --no-sandbox --disable-gpu \
    --disable-quic --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$profile" \
    --screenshot="$2" --window-size=1280,900 "file://$1" \
    >/dev/null 2>&1 || rc=$?
  end=$(date +%s.%N)
  rm -rf "$profile"
  if ((rc != 0)) || [[ ! -s $2 ]]; then
    echo "not done"
  else
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f\n", e - s }'
  fi
}

# The median of the numbers on standard input.
median() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2
  }'
}

printf '<!DOCTYPE html>\n<html><head><meta charset=utf-8><title>tiny</title></head><body>tiny</body></html>\n' \
  >"$work/tiny.html"
# Times page $1 $runs times, stopping at the first run not done; prints
# the times, one a line, or "not done".
time_page() {
  local i took
  for ((i = 0; i < runs; i++)); do
    took=$(screenshot "$1" "$work/shot.png")
    echo "$took"
    if [[ $took == "not done" ]]; then
      return
    fi
  done
}

pages_log "start-up: $runs screenshots of a tiny page"
startup=$(time_page "$work/tiny.html" | median)

for job in "${jobs[@]}"; do
  IFS='|' read -r label root words <<<"$job"
  for style in $styles; do
    dir=$(pages_dir "$label" "$style")
    pages_log "writing the $style page of $label: $words"
    (cd "$dir" && "$srcsearch" $words >/dev/null)
  done
done

printf 'processors: %s (%s); %s\n' "$(nproc)" \
  "$(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')" \
  "$("$chromium" --version 2>/dev/null | head -n 1)"
printf 'browser start-up (tiny page): median %s s of %s runs\n\n' "$startup" "$runs"
printf '| search | style | page | time to screenshot, less start-up | runs |\n'
printf '|---|---|---|---|---|\n'
for job in "${jobs[@]}"; do
  IFS='|' read -r label root words <<<"$job"
  for style in $styles; do
    dir=$(pages_dir "$label" "$style")
    pages_log "screenshots: $style page of $label"
    times=$(time_page "$dir/out.html")
    if [[ -n $keep && -s $work/shot.png ]]; then
      cp "$work/shot.png" "$keep/$label-$style.png"
    fi
    bytes=$(stat -c %s "$dir/out.html")
    if grep -q "not done" <<<"$times"; then
      result="not done within $timeout_s s"
      range="-"
    else
      result=$(awk -v m="$(median <<<"$times")" -v s="$startup" \
        'BEGIN { printf "%.2f s", m - s }')
      range="$(sort -g <<<"$times" | head -n 1) to $(sort -g <<<"$times" |
        tail -n 1) s"
    fi
    printf '| %s: %s | %s | %.1f MB | %s | %s |\n' "$label" "$words" \
      "$style" "$(awk -v b="$bytes" 'BEGIN { print b / 1e6 }')" "$result" \
      "$range"
  done
done
