#!/usr/bin/env bash
# Configures and builds. Usage: scripts/build.sh [address|thread] [extra cmake args...]
# The build goes to build/ (build-address/, build-thread/ for a sanitizer); set
# TESSARIN_BUILD_DIR to use another base name (e.g. /tmp/build-me gives
# /tmp/build-me, /tmp/build-me-address, ...). TESSARIN_JOBS sets the parallel
# jobs (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."
san="${1:-}"; shift || true
case "$san" in ""|address|thread) ;; *) echo "usage: $0 [address|thread] [cmake args...]" >&2; exit 2 ;; esac
# The server runs on jemalloc (libjemalloc-dev; see src/CMakeLists.txt).
packages=(cmake g++ make libutf8proc-dev zlib1g-dev libjemalloc-dev)
# Tests need GoogleTest (built from Debian's source package with our flags),
# two real SOCKS proxies for the proxy tests, and promtool (package prometheus)
# to check the metrics file as a monitoring system reads it.
[[ " $* " == *" -DTESSARIN_BUILD_TESTS=OFF "* ]] || packages+=(googletest libgtest-dev dante-server microsocks prometheus)
[[ " $* " == *" -DTESSARIN_BUILD_BENCH=ON "* ]] && packages+=(libbenchmark-dev)
# The sanitizer trees are built by clang with its sanitizer runtimes: it builds them much
# quicker than g++ does, its thread-safety analysis checks the libraries on the way, and the
# AddressSanitizer tree then holds the fuzz targets as well (fuzz/targets.cmake).
compiler=()
if [ -n "$san" ]; then
  packages+=(clang-14 libclang-rt-14-dev llvm-14)
  compiler=(-DCMAKE_CXX_COMPILER=clang++-14)
fi
bash scripts/deps.sh "${packages[@]}"
dir="${TESSARIN_BUILD_DIR:-build}${san:+-$san}"
cmake -S . -B "$dir" -DSANITIZE="$san" "${compiler[@]}" "$@" >/dev/null
cmake --build "$dir" -j"${TESSARIN_JOBS:-$(nproc)}"
