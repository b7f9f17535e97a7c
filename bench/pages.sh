# SPDX-License-Identifier: MIT
# Sourced by the page benchmarks (page_styles.sh, browser_open.sh): the
# corpus, the binary and the pages of both styles for the two searches they
# measure. Not a script of its own.
#
# After sourcing, call pages_setup PACKAGE...: it installs what is missing
# (the packages named, cmake and g++ unless SRCSEARCH_BIN is set,
# linux-source), unpacks the kernel sources under
# ${SRCSEARCH_CORPUS:-/var/tmp/srcsearch-corpus} as compare.sh does, builds
# srcsearch in Release mode in ${SRCSEARCH_BUILD:-<repo>/build/bench} and
# sets:
#   tree       the unpacked tree
#   srcsearch  the binary
#   work       a scratch directory, removed on exit
#   jobs       the searches: "label|root|words" each
# pages_dir LABEL STYLE prints the directory that holds the config.txt of
# that search and style, where out.html is written.

pages_repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
pages_corpus=${SRCSEARCH_CORPUS:-/var/tmp/srcsearch-corpus}
pages_build=${SRCSEARCH_BUILD:-$pages_repo/build/bench}

pages_log() { printf '%s\n' "$*" >&2; }

# Installs the packages named that are missing, and what the set-up needs.
pages_install() {
  local packages=() package
  for package in "$@"; do
    dpkg -s "$package" >/dev/null 2>&1 || packages+=("$package")
  done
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
    pages_log "installing: ${packages[*]}"
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
      apt-get install -y -qq "${packages[@]}" >/dev/null
  fi
}

# Prints the unpacked tree's path, unpacking the newest kernel tarball first
# when that has not been done; the marker file is written last.
pages_tree() {
  local tarball name
  tarball=$(compgen -G '/usr/src/linux-source-*.tar.*' | sort -V | tail -n 1)
  name=$(basename "$tarball")
  name=${name%.tar.*}
  if [[ ! -f $pages_corpus/.done || ! -d $pages_corpus/$name ]]; then
    pages_log "unpacking $tarball into $pages_corpus"
    mkdir -p "$pages_corpus"
    rm -rf "${pages_corpus:?}/$name" "$pages_corpus/.done"
    tar -xf "$tarball" -C "$pages_corpus"
    echo unpacked >"$pages_corpus/.done"
  fi
  printf '%s\n' "$pages_corpus/$name"
}

pages_binary() {
  if [[ -n ${SRCSEARCH_BIN:-} ]]; then
    printf '%s\n' "$SRCSEARCH_BIN"
    return
  fi
  pages_log "building srcsearch (Release) in $pages_build"
  cmake -S "$pages_repo" -B "$pages_build" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$pages_build" --target srcsearch -j "$(nproc)" >/dev/null
  printf '%s\n' "$pages_build/app/srcsearch"
}

pages_dir() {
  printf '%s\n' "$work/$1-$2"
}

pages_setup() {
  pages_install "$@"
  tree=$(pages_tree)
  srcsearch=$(pages_binary)
  work=$(mktemp -d "${TMPDIR:-/tmp}/srcsearch-pages.XXXXXX")
  # shellcheck disable=SC2064 # $work is fixed from here on
  trap "rm -rf '$work'" EXIT
  jobs=("kernel|$tree|return kfree kmalloc" "drivers-net|$tree/drivers/net|return")
  local job label root words style dir
  for job in "${jobs[@]}"; do
    IFS='|' read -r label root words <<<"$job"
    for style in table sections; do
      dir=$(pages_dir "$label" "$style")
      mkdir -p "$dir"
      printf 'Search roots: %s\nPage style: %s\n' "$root" "$style" \
        >"$dir/config.txt"
    done
  done
  export SRCSEARCH_NO_OPEN=1
}
