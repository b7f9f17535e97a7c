#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The two page styles on the same search: the bytes of each page, the time
# of the run that writes it and its peak memory, on the Linux kernel's C
# sources (the tree and build of compare.sh).
#
#   bench/page_styles.sh [--runs N]
#
# The searches: "return kfree kmalloc" on the whole tree (kernel) and
# "return" on drivers/net. Each search is one hyperfine session (2 warm-up
# runs, then N runs, default 10) of srcsearch writing the table page and
# srcsearch writing the sections page, in turns; a row gives both medians,
# the ratio sections / table of the times and of the bytes, the mean
# processor time (user and system) of each and its ratio, which a busy
# machine changes less than the time, and the peak resident memory of
# each style (/usr/bin/time -v, one more run). Below the table, the
# fastest and slowest run of each.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pages.sh"

runs=10
usage() {
  awk 'NR <= 2 { next } !/^#/ { exit } { sub(/^# ?/, ""); print }' \
    "${BASH_SOURCE[0]}"
  exit "${1:-0}"
}
while (($#)); do
  case $1 in
    --runs) runs=$2; shift ;;
    -h | --help) usage 0 ;;
    *) echo "unknown argument: $1" >&2; usage 2 >&2 ;;
  esac
  shift
done

pages_setup hyperfine jq time

# Peak resident memory of one run in directory $1 of words $2, in MB.
peak_mb() {
  (cd "$1" && /usr/bin/time -v "$srcsearch" $2 2>&1 >/dev/null) |
    awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }'
}

printf 'processors: %s (%s)\n' "$(nproc)" \
  "$(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
printf 'runs: %s per command; medians\n\n' "$runs"
printf '| search | table page | sections page | × bytes | table run | sections run | × time | table CPU | sections CPU | × CPU | peak MB table | peak MB sections |\n'
printf '|---|---|---|---|---|---|---|---|---|---|---|---|\n'
notes=()
for job in "${jobs[@]}"; do
  IFS='|' read -r label root words <<<"$job"
  table=$(pages_dir "$label" table)
  sections=$(pages_dir "$label" sections)
  json=$work/$label.json
  pages_log "hyperfine: $label: $words on $root"
  hyperfine --warmup 2 --runs "$runs" --style basic --export-json "$json" \
    -n table "cd '$table' && '$srcsearch' $words >/dev/null" \
    -n sections "cd '$sections' && '$srcsearch' $words >/dev/null" >&2
  mapfile -t medians < <(jq -r '.results[].median' "$json")
  mapfile -t cpu < <(jq -r '.results[] | .user + .system' "$json")
  table_bytes=$(stat -c %s "$table/out.html")
  sections_bytes=$(stat -c %s "$sections/out.html")
  awk -v label="$label: $words" -v t="${medians[0]}" -v s="${medians[1]}" \
    -v tc="${cpu[0]}" -v sc="${cpu[1]}" \
    -v tb="$table_bytes" -v sb="$sections_bytes" \
    -v pt="$(peak_mb "$table" "$words")" \
    -v ps="$(peak_mb "$sections" "$words")" 'BEGIN {
      printf "| %s | %.1f MB | %.1f MB | %.3f | %.3f s | %.3f s | %.3f | %.3f s | %.3f s | %.3f | %s | %s |\n",
        label, tb / 1e6, sb / 1e6, sb / tb, t, s, s / t, tc, sc, sc / tc, pt, ps
    }'
  notes+=("$label: runs: $(jq -r '.results[] | "\(.command) \(.min) to \(.max) s"' \
    "$json" | awk '{ printf "%s%s %.3f to %.3f s", (NR > 1 ? ", " : ""), $1, $2, $4 }')")
done
printf '\n'
printf '%s\n' "${notes[@]}"
