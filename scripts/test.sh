#!/usr/bin/env bash
# Builds and runs every test. Usage: scripts/test.sh [address|thread]
set -euo pipefail
cd "$(dirname "$0")/.."
san="${1:-}"
bash scripts/build.sh "$san"
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
ctest --test-dir "build${san:+-$san}" --output-on-failure -j"$(nproc)"
