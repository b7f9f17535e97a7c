# SPDX-License-Identifier: MIT
# Sourced by run.sh and test.sh: installs the Debian packages that are
# missing, and only those, quietly. Usage: ensure_packages NAME...
ensure_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null |
        grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo=(sudo)
    else
      echo "missing packages (install them as root): ${missing[*]}" >&2
      return 1
    fi
  fi
  echo "installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq >/dev/null
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq \
    --no-install-recommends "${missing[@]}" >/dev/null
}

# What building the tool and its libraries needs (./run.sh).
BUILD_PACKAGES=(cmake g++ make)
# What the test suites and the benchmarks need on top of that (./test.sh):
# GoogleTest, Google Benchmark, and for the install test pkg-config, the C
# compiler, the Debian packaging tools and lintian.
TEST_PACKAGES=(libgtest-dev libbenchmark-dev pkg-config gcc dpkg-dev lintian)
