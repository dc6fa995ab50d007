#!/usr/bin/env bash
# bench/run.sh SCENARIO: builds the server and the load generator (build-bench/,
# RelWithDebInfo, -DTESSARIN_BUILD_BENCH=ON), starts the server in a temporary
# folder with its own "tessarin.ini", runs bench/loadgen against it, stops the
# server with SIGTERM and prints one table. Every step is bounded in time.
#
# Scenarios:
#   small    100 clients x 1,000 files, 5 s of each kind of request
#   files    1,000 clients x 1,000 files (one million), 5 s of each kind of request
#   clients  5,000 clients x 20 files, 5 s of each kind of request
#   tenmillion    10,000 clients x 1,000 files (ten million), 5 s of each kind of request,
#            100 clients searching beside one looping on full scans, and half the
#            clients leaving at once while the others search
#   fiftymillion  5,000 clients x 10,000 files (fifty million), 5 s of each kind of request;
#            the server needs about 10 GB
#   idle     5,000 clients logged in, doing nothing for 60 s: the server's CPU and memory
#   users    19,000 clients logged in without files, 5 s of user searches (0x1A)
#   churn    one server, BENCH_ROUNDS (30) rounds of 1,000 clients joining, offering
#            1,000 files each, searching (1 s of one-word, two-word and source
#            requests) and leaving; the server's RSS after publishing and after
#            leaving, round by round
#   vf       an offer's wait while the console's vf lists a million files through
#            the control socket (bench/vf_offer): idle, read at once, left unread
#
# bench/run.sh page [SCENARIO...] runs the scenarios (default: all of the above)
# one after the other and prints the tables of "Today's figures" in
# bench/RESULTS.md, each under its heading with the commit and the load; with
# BENCH_WRITE=1 it puts them in place of the ones on the page (between the
# lines "<!-- today: begin -->" and "<!-- today: end -->").
#
# Every scenario with files also walks through every page of the search of the
# most common word (the "page through" row), and every scenario but idle runs
# user searches; loadgen checks the replies (the "wrong" column).
#
# Environment (all optional):
#   BENCH_BUILD_DIR   build folder (default: build-bench/ in the repository)
#   BENCH_TABLE_SIZE  the server's tableSize setting (default: the server's own, 2333)
#   BENCH_THREADS     the server's worker threads (default: the server's own, 5)
#   BENCH_KEEP=1      keep the temporary folder (the server's output is in server.out)
#   BENCH_SERVER      another server binary to run; default: the one built here
#   BENCH_BASELINE    an older server binary: the scenario runs against it, then
#                     against the server, in one invocation, and a third table
#                     sets the two side by side (per s, p50, p99, new/old)
#   LOADGEN_ARGS      more options for loadgen (bench/loadgen --help)
#   BENCH_ROUNDS      rounds of the churn scenario (default 30)
#   BENCH_PRELOAD     a library to preload into the server (LD_PRELOAD), e.g. another
#                     allocator, to measure it without a rebuild
set -euo pipefail

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'
  exit 2
}

scenario="${1:-}"
if [ "$scenario" = page ]; then
  shift
  scenarios=("$@")
  [ "${#scenarios[@]}" -gt 0 ] || scenarios=(small files clients idle users vf)
  here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
  out="$(mktemp -d "${TMPDIR:-/tmp}/tessarin-bench-page.XXXXXX")"
  trap 'rm -rf "$out"' EXIT
  status=0
  for name in "${scenarios[@]}"; do
    echo "run.sh: page: $name" >&2
    bash "$here/run.sh" "$name" >"$out/scenario" || status=$?
    {
      echo "### $name"
      echo
      # The run's header lines (scenario, commit, settings, load), then its last table
      # (with BENCH_BASELINE: the side-by-side one) and the lines after it.
      grep -E '^(scenario|commit|load average|vf_offer:)' "$out/scenario" | sed 's/^/    /'
      echo
      awk '/^\|/ { if (!inside) { block = ""; inside = 1 } block = block $0 "\n"; next }
           { if (inside) { last = block; inside = 0 } if (last != "" && $0 ~ /^- /) notes = notes $0 "\n" }
           END { if (inside) last = block; printf "%s", last; if (notes != "") printf "\n%s", notes }' "$out/scenario"
      echo
    } >"$out/$name.section"
  done
  if [ "${BENCH_WRITE:-0}" = 1 ]; then
    # Each scenario run replaces its own section ("### name" up to the next one); the
    # others stay as they were, and a scenario new to the page goes at the end.
    page="$here/RESULTS.md"
    awk -v dir="$out" '
      function flush() {
        if (name == "") return
        file = dir "/" name ".section"
        if ((getline line < file) > 0) { print line; while ((getline line < file) > 0) print line; done[name] = 1 }
        else printf "%s", kept
        name = ""; kept = ""
      }
      /^<!-- today: begin -->$/ { print; inside = 1; next }
      inside && /^<!-- today: end -->$/ {
        flush()
        listing = "ls " dir " | sed -n \"s/\\.section$//p\""
        while ((listing | getline fresh) > 0)
          if (!(fresh in done)) { file = dir "/" fresh ".section"; while ((getline line < file) > 0) print line }
        inside = 0; print; next
      }
      inside && /^### / { flush(); name = substr($0, 5); kept = $0 "\n"; next }
      inside { if (name != "") kept = kept $0 "\n"; next }
      { print }' "$page" >"$page.new" && mv "$page.new" "$page"
    echo "run.sh: page: the sections of ${scenarios[*]} in $page are replaced" >&2
  else
    for name in "${scenarios[@]}"; do cat "$out/$name.section"; done
  fi
  exit "$status"
fi
case "$scenario" in
  small) clients=100 files=1000 extra=(--duration 5) limit=600 ;;
  files) clients=1000 files=1000 extra=(--duration 5) limit=1800 ;;
  clients) clients=5000 files=20 extra=(--duration 5) limit=1200 ;;
  tenmillion) clients=10000 files=1000 extra=(--duration 5 --timeout 600 --phases one,two,or,page,sources,walk,users,beside,depart) limit=3600 ;;
  fiftymillion) clients=5000 files=10000 extra=(--duration 5 --timeout 900) limit=7200 ;;
  idle) clients=5000 files=0 extra=(--duration 0 --idle 60) limit=900 ;;
  users) clients=19000 files=0 extra=(--duration 5 --phases users) limit=1200 ;;
  churn) clients=1000 files=1000 extra=(--duration 1 --phases one,two,sources) limit=900 ;;
  vf) clients=100 files=10000 limit=900 ;;
  *) usage ;;
esac

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BENCH_BUILD_DIR:-$repo/build-bench}"
server_binary="${BENCH_SERVER:-$build/bin/tessarin-server}"
log() { echo "run.sh: $*" >&2; }

# 1. Build (quietly; the output is shown when it fails). ss comes from iproute2.
bash "$repo/scripts/deps.sh" cmake g++ make libjemalloc-dev iproute2 >&2
log "building in $build"
mkdir -p "$build"
build_log="$build/run-build.log"
if ! { cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARIN_BUILD_BENCH=ON \
         -DTESSARIN_BUILD_TESTS=OFF >"$build_log" 2>&1 &&
       cmake --build "$build" -j2 --target tessarin-server loadgen vf_offer >>"$build_log" 2>&1; }; then
  tail -40 "$build_log" >&2
  log "the build failed (whole log: $build_log)"
  exit 1
fi

# 2. Descriptors: the server holds one per client (and one per login under
# way), the load generator one per client (its reachability tests all go to
# one listener). Children inherit the raised limit.
hard="$(ulimit -Hn)"
if [ "$hard" != unlimited ]; then ulimit -n "$hard"; fi
soft="$(ulimit -n)"
if [ "$soft" != unlimited ] && [ "$soft" -lt $((clients + 200)) ]; then
  log "the open-file limit ($soft, the hard limit) is too low for $clients clients: need $((clients + 200)); raise it (ulimit -Hn, /etc/security/limits.conf) or run a smaller scenario"
  exit 1
fi

port_used() { ss -Htuan 2>/dev/null | awk '{print $5}' | grep -qE ":$1\$"; }
# A free port: TCP port and UDP port + 4 unused on every address.
pick_port() {
  port=""
  for _ in $(seq 1 50); do
    candidate=$((20000 + RANDOM % 12000))
    if ! port_used "$candidate" && ! port_used $((candidate + 4)); then port="$candidate"; return 0; fi
  done
  log "no free port found"
  return 1
}

folder=""
server_pid=""
stop_server() {
  # SIGTERM, then up to 30 s for the orderly shutdown; SIGKILL only after that.
  [ -n "$server_pid" ] || return 0
  kill -TERM "$server_pid" 2>/dev/null || true
  for _ in $(seq 1 300); do
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$server_pid" 2>/dev/null; then
    log "the server did not stop within 30 s of SIGTERM; killing it"
    kill -KILL "$server_pid" 2>/dev/null || true
  fi
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}
remove_folder() {
  [ -n "$folder" ] || return 0
  if [ "${BENCH_KEEP:-0}" = 1 ]; then log "kept $folder"; else rm -rf "$folder"; fi
  folder=""
}
tables="$(mktemp -d "${TMPDIR:-/tmp}/tessarin-bench-tables.XXXXXX")"
# shellcheck disable=SC2317  # called by the EXIT trap
cleanup() {
  stop_server
  remove_folder
  rm -rf "$tables"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The client door (TCP port) and the UDP door (port + 4) are open.
listening() {
  ss -Htln 2>/dev/null | awk '{print $4}' | grep -qE ":$port\$" &&
    ss -Hulan 2>/dev/null | awk '{print $4}' | grep -qE ":$((port + 4))\$"
}
# Starts the server binary $1 in the folder; true once both doors are open (10 s at most).
start_server() {
  (cd "$folder" && LD_PRELOAD="${BENCH_PRELOAD:-}" exec "$1" </dev/null >>"$folder/server.out" 2>&1) &
  server_pid=$!
  for _ in $(seq 1 100); do
    if listening; then return 0; fi
    kill -0 "$server_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

if commit="$(git -C "$repo" rev-parse --short HEAD 2>/dev/null)"; then
  git -C "$repo" diff --quiet HEAD -- src 2>/dev/null || commit="$commit + uncommitted changes in src/"
else
  commit="unknown (not a git checkout)"
fi

# Starts server binary $1 in a new folder with its "tessarin.ini" and prints the
# run's header; returns non-zero (with the server's last lines) when it does not open
# its doors.
begin_server() {
  local binary="$1"
  pick_port || return 1
  folder="$(mktemp -d "${TMPDIR:-/tmp}/tessarin-bench.XXXXXX")"
  {
    echo "[server]"
    echo "name=bench"
    echo "port=$port"
    echo "thisIP=127.0.0.1"
    echo "console=false"
    echo "verbose=false"
    echo "logFile=false"
    echo "stats=false"
    echo "maxClients=$((clients + 100))"
    if [ -n "${BENCH_TABLE_SIZE:-}" ]; then echo "tableSize=$BENCH_TABLE_SIZE"; fi
    if [ -n "${BENCH_THREADS:-}" ]; then echo "threads=$BENCH_THREADS"; fi
  } >"$folder/tessarin.ini"
  if ! start_server "$binary"; then
    stop_server
    tail -20 "$folder/server.out" >&2
    log "$binary did not open its doors on ports $port (TCP) and $((port + 4)) (UDP) within 10 s"
    remove_folder
    return 1
  fi
  echo "scenario $scenario on $(uname -n), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at start"
  echo "commit $commit, server $binary${BENCH_PRELOAD:+, preloaded $BENCH_PRELOAD}"
  echo "tessarin.ini: $(grep -v '^\[' "$folder/tessarin.ini" | tr '\n' ' ')"
}

# Runs loadgen once against the server started by begin_server, its table saved as
# $1 and more options after it; returns loadgen's status.
run_loadgen() {
  local saved="$1" status=0
  shift
  # shellcheck disable=SC2086  # LOADGEN_ARGS is a list of options
  timeout --signal=TERM --kill-after=10 "$limit" "$build/bin/loadgen" --label "$scenario" --port "$port" \
    --server-pid "$server_pid" --clients "$clients" --files "$files" "${extra[@]}" --save "$saved" \
    ${LOADGEN_ARGS:-} "$@" || status=$?
  if [ "$status" -ne 0 ]; then
    log "loadgen ended with status $status (1: a phase failed or timed out, 124: the scenario's limit of $limit s)"
    log "the server's last lines:"
    tail -5 "$folder/server.out" >&2 || true
  fi
  return "$status"
}

# Stops the server started by begin_server and removes its folder.
end_server() {
  stop_server
  echo "load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
  remove_folder
}

# Runs the scenario against server binary $1 and saves loadgen's table as $2
# (for the comparison); returns loadgen's status.
run_once() {
  local status=0
  begin_server "$1" || return 1
  run_loadgen "$2" || status=$?
  end_server
  return "$status"
}

# The server's resident memory in MB now (from /proc), "-" when it cannot be read.
server_rss_mb() {
  awk '/^VmRSS:/ { printf "%.1f", $2 / 1024; found = 1 } END { if (!found) print "-" }' \
    "/proc/$server_pid/status" 2>/dev/null || echo "-"
}

# The churn scenario against server binary $1: one server, BENCH_ROUNDS rounds of
# loadgen (each its own clients joining, publishing, searching and leaving, with its
# own seed, so every round offers other files), and a table of the server's RSS
# after publishing (loadgen's publishing row) and after leaving (once loadgen has
# seen every client and file gone, and again 10 s later, when an allocator that
# hands memory back over time has done so), saved as $2 (tab-separated).
run_churn() {
  local binary="$1" saved="$2" status=0 rounds="${BENCH_ROUNDS:-30}" round
  begin_server "$binary" || return 1
  echo "round	publish files/s	one-word p50 ms	RSS after publishing MB	RSS after leaving MB	RSS 10 s later MB" >"$saved"
  for round in $(seq 1 "$rounds"); do
    local table="$tables/round.tsv"
    rm -f "$table"
    run_loadgen "$table" --seed "$round" >"$tables/round.out" || { status=$?; cat "$tables/round.out"; break; }
    local left later
    left="$(server_rss_mb)"
    sleep 10
    later="$(server_rss_mb)"
    awk -F'\t' -v round="$round" -v left="$left" -v later="$later" '
      $1 ~ /^publish/ { rate = $3; published = $9 }
      $1 ~ /^search one word/ { p50 = $4 }
      END { printf "%s\t%s\t%s\t%s\t%s\t%s\n", round, rate, p50, published, left, later }' "$table" >>"$saved"
    tail -1 "$saved" >&2
  done
  end_server
  # The curve, and the two goals: the last round's RSS after publishing against the
  # first's, and the last round's RSS after leaving against the peak.
  awk -F'\t' '
    NR == 1 { print "| " $1 " | " $2 " | " $3 " | " $4 " | " $5 " | " $6 " |"; print "|---:|---:|---:|---:|---:|---:|"; next }
    { print "| " $1 " | " $2 " | " $3 " | " $4 " | " $5 " | " $6 " |"
      if (NR == 2) first = $4
      last = $4; if ($4 > peak) peak = $4; after = $6 }
    END { if (first > 0) printf "\nlast round / first round, RSS after publishing: %.2f\n" \
                                "last round, RSS 10 s after leaving / peak RSS: %.2f\n", last / first, after / peak }' "$saved"
  return "$status"
}

# The churn scenario prints its own curves, one per server; the others compare two tables.
run=run_once
[ "$scenario" != churn ] || run=run_churn
# vf: the bench starts the server itself (with its console and the control socket).
if [ "$scenario" = vf ]; then
  echo "scenario vf on $(uname -n), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at start"
  echo "commit $commit, server $server_binary"
  status=0
  timeout --signal=TERM --kill-after=10 "$limit" "$build/bin/vf_offer" --server "$server_binary" \
    --files $((clients * files)) --clients "$clients" --seconds 10 || status=$?
  # The bound itself: one page of the listing under the index's lock (Google Benchmark,
  # when libbenchmark-dev is installed).
  if cmake --build "$build" -j2 --target microbench >>"$build_log" 2>&1; then
    "$build/bin/microbench" --benchmark_filter=ListingPage --benchmark_repetitions=3 \
      --benchmark_report_aggregates_only=true 2>/dev/null |
      awk '/_median/ { sub(/_median/, "", $1); print "- " $1 " under the index lock (median of 3): " $2 " " $3 \
             " wall, " $4 " " $5 " CPU; an offer waits for one page at most" }'
  fi
  echo "load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
  exit "$status"
fi

status=0
if [ -n "${BENCH_BASELINE:-}" ]; then
  [ -x "$BENCH_BASELINE" ] || { log "BENCH_BASELINE=$BENCH_BASELINE is not an executable"; exit 1; }
  echo "## old: $BENCH_BASELINE"
  "$run" "$BENCH_BASELINE" "$tables/old.tsv" || status=$?
  echo
  echo "## new: $server_binary"
  "$run" "$server_binary" "$tables/new.tsv" || status=$?
  echo
  if [ "$scenario" = churn ]; then
    :
  elif [ -s "$tables/old.tsv" ] && [ -s "$tables/new.tsv" ]; then
    echo "## old and new side by side (new/old: above 1 is more per second, or a longer time)"
    "$build/bin/loadgen" --compare "$tables/old.tsv" "$tables/new.tsv" || status=$?
  else
    log "a run saved no table: nothing to compare"
  fi
else
  "$run" "$server_binary" "$tables/table.tsv" || status=$?
fi
exit "$status"
