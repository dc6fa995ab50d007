#!/usr/bin/env bash
# Configures and builds into build/ (or build-address/, build-thread/ for a
# sanitizer). Usage: scripts/build.sh [address|thread] [extra cmake args...]
set -euo pipefail
cd "$(dirname "$0")/.."
san="${1:-}"; shift || true
bash scripts/deps.sh cmake g++ make googletest libgtest-dev libbenchmark-dev
dir="build${san:+-$san}"
cmake -S . -B "$dir" -DSANITIZE="$san" "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
