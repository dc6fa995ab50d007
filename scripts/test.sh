#!/usr/bin/env bash
# Builds and runs every test. Usage: scripts/test.sh [address|thread] [ctest args...]
# address: AddressSanitizer + UndefinedBehaviorSanitizer; thread: ThreadSanitizer.
# More arguments go to ctest: `-L unit` runs the fast tier alone, `-LE slow`
# leaves out the tests labelled slow. TESSARIN_NO_BUILD=1 runs what is built.
# TESSARIN_TEST_JOBS sets how many tests run at once (default: TESSARIN_JOBS, else the
# number of cores).
# Missing Debian packages are installed when run as root (see scripts/deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
san="${1:-}"
shift || true
[ "${TESSARIN_NO_BUILD:-}" = 1 ] || bash scripts/build.sh "$san"
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
dir="${TESSARIN_BUILD_DIR:-build}${san:+-$san}"
ctest --test-dir "$dir" --output-on-failure --no-tests=error -j"${TESSARIN_TEST_JOBS:-${TESSARIN_JOBS:-$(nproc)}}" "$@"
