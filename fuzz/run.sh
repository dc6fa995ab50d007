#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer) and
# runs each for SECONDS seconds, as many at once as there are cores, from its seed corpus in fuzz/corpus/.
# Fails on any crash, hang, leak, memory blow-up or sanitizer report, and keeps the input that
# caused it. Usage: fuzz/run.sh [SECONDS] [TARGET...]   (default 60 s, every target)
# Replay one input: <build folder>/bin/fuzz_<target> FILE. Seeds: fuzz/make_corpus.py writes them.
# Environment: TESSARIN_FUZZ_DIR, the build and work folder (default: build-fuzz, or
# $TESSARIN_BUILD_DIR-fuzz); TESSARIN_JOBS, parallel build jobs (default: the number of cores);
# TESSARIN_FUZZ_PARALLEL, targets run at once (default: the number of cores);
# TESSARIN_FUZZ_BUILD_ONLY=1 builds the targets and runs none; TESSARIN_NO_BUILD=1 runs the targets
# already built in TESSARIN_FUZZ_DIR (such as the server's AddressSanitizer tree built by clang,
# which holds them too: scripts/build.sh address).
# Missing Debian packages are installed when run as root (see scripts/deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
case "$seconds" in '' | *[!0-9]*) echo "usage: $0 [SECONDS] [TARGET...]" >&2; exit 2 ;; esac

bash scripts/deps.sh cmake make clang-14 libclang-rt-14-dev llvm-14 libutf8proc-dev zlib1g-dev
dir="${TESSARIN_FUZZ_DIR:-${TESSARIN_BUILD_DIR:-build}-fuzz}"
if [ "${TESSARIN_NO_BUILD:-}" != 1 ]; then
  cmake -S fuzz -B "$dir" -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
  cmake --build "$dir" -j"${TESSARIN_JOBS:-$(nproc)}"
fi
[ "${TESSARIN_FUZZ_BUILD_ONLY:-}" = 1 ] && exit 0

if [ $# -gt 0 ]; then targets=("$@"); else mapfile -t targets <"$dir/fuzz-targets.txt"; fi
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:symbolize=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
# The targets write their scratch files under $TMPDIR: memory-backed when possible, and gone at the
# end whatever way a target ended.
shm=/dev/shm
[ -d "$shm" ] && [ -w "$shm" ] || shm="${TMPDIR:-/tmp}"
scratch="$(mktemp -d "$shm/tessarin-fuzz-run.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
# Runs one target for the time given; its summary goes to $work/summary, its
# verdict to $work/verdict (ok or failed).
fuzz_one() {
  local target="$1" work="$dir/work/$1" status=0
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts" "$scratch/$target"
  # New inputs go to the work folder; the seeds in the tree are only read.
  TMPDIR="$scratch/$target" "$dir/bin/fuzz_$target" "$work/corpus" "fuzz/corpus/$target" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=512 -max_len=4096 \
    -detect_leaks=1 -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
    >"$work/log" 2>&1 || status=$?
  {
    echo "== fuzz_$target for ${seconds} s"
    if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/artifacts")" ] ||
      grep -qE "runtime error:|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|fuzz invariant broken" "$work/log"; then
      echo "FAILED: fuzz_$target (exit $status); log: $work/log; inputs: $work/artifacts/"
      grep -E "runtime error:|ERROR:|SUMMARY:|fuzz invariant broken|Test unit written" "$work/log" | head -20 || true
      echo failed >"$work/verdict"
    else
      grep -E "^stat::number_of_executed_units|^Done" "$work/log" | tr '\n' ' ' || true
      echo
      echo ok >"$work/verdict"
    fi
  } >"$work/summary"
}

# TESSARIN_FUZZ_PARALLEL targets run at once (default: the number of cores; each
# target is one process on one core), every one for the full time.
parallel="${TESSARIN_FUZZ_PARALLEL:-$(nproc)}"
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  fuzz_one "$target" &
  running=$((running + 1))
done
wait || true
failed=()
for target in "${targets[@]}"; do
  cat "$dir/work/$target/summary" 2>/dev/null || echo "FAILED: fuzz_$target did not run"
  [ "$(cat "$dir/work/$target/verdict" 2>/dev/null)" = ok ] || failed+=("$target")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]}"
  exit 1
fi
echo "== fuzzing found nothing"
