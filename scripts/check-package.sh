#!/usr/bin/env bash
# Checks what an operator installs: the systemd unit of an install tree
# (systemd-analyze verify clean, security exposure at most 2.0, offline: no
# systemd needs to run), then the Debian package built with cpack: unpacked
# with dpkg-deb, its contents, --version and --check run from it, no
# maintainer script (it enables nothing), and lintian without errors.
# Usage: scripts/check-package.sh [BUILD_DIR]   (default: build, made by scripts/build.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-${TESSARIN_BUILD_DIR:-build}}"
bash scripts/deps.sh systemd lintian dpkg-dev man-db gzip
[ -f "$build/CMakeCache.txt" ] || bash scripts/build.sh "" -DTESSARIN_BUILD_TESTS=OFF
cmake --build "$build" --target tessarin-server tessarin-docs -j"${TESSARIN_JOBS:-$(nproc)}" >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "check-package: $*" >&2; exit 1; }

echo "-- the unit of an install tree"
cmake --install "$build" --prefix "$work/tree/usr" >/dev/null
unit="$work/tree/usr/lib/systemd/system/tessarin-server.service"
# verify prints nothing for a clean unit; the manual page it names is looked up in the tree.
complaints="$(MANPATH="$work/tree/usr/share/man" systemd-analyze verify "$unit" 2>&1)" || true
[ -z "$complaints" ] || fail "systemd-analyze verify: $complaints"
# --threshold is in tenths: 20 is an exposure of 2.0.
systemd-analyze security --offline=true --threshold=20 "$unit" | tail -n 1 \
  || fail "the unit's exposure is above 2.0 (systemd-analyze security --offline=true $unit)"

echo "-- the Debian package"
(cd "$build" && cpack -G DEB -B "$work/pkg" >/dev/null)
deb="$(ls "$work"/pkg/tessarin-server_*.deb)"
echo "$(basename "$deb")"
mkdir "$work/x" "$work/control"
dpkg-deb -x "$deb" "$work/x"
dpkg-deb -e "$deb" "$work/control"
for f in usr/bin/tessarin-server usr/lib/systemd/system/tessarin-server.service \
         usr/share/tessarin/tessarin.ini etc/logrotate.d/tessarin-server \
         usr/share/man/man8/tessarin-server.8.gz usr/share/doc/tessarin-server/copyright; do
  [ -f "$work/x/$f" ] || fail "missing from the package: /$f"
done
grep -q '^ExecStart=/usr/bin/tessarin-server$' "$work/x/usr/lib/systemd/system/tessarin-server.service" \
  || fail "the packaged unit does not start /usr/bin/tessarin-server"
# systemctl reload: SIGHUP to the main process, which reopens the log files.
grep -q '^ExecReload=/bin/kill -HUP \$MAINPID$' "$work/x/usr/lib/systemd/system/tessarin-server.service" \
  || fail "the packaged unit's reload does not send SIGHUP to the server"
# Enables nothing by itself: no maintainer scripts, no links into wants folders.
for script in preinst postinst prerm postrm; do
  [ ! -e "$work/control/$script" ] || fail "the package has a $script script"
done
[ -z "$(find "$work/x" -path '*.wants*')" ] || fail "the package enables a unit"
# The server runs on jemalloc: the package must bring it.
depends="$(dpkg-deb -f "$deb" Depends)"
[[ "$depends" == *libjemalloc2* ]] || fail "Depends does not name libjemalloc2: $depends"
echo "Depends: $depends"

server="$work/x/usr/bin/tessarin-server"
version="$("$server" --version)"
[ "$version" = "tessarin-server 16.38.2" ] || fail "--version printed: $version"
echo "$version"
mkdir "$work/run"
cp "$work/x/usr/share/tessarin/tessarin.ini" "$work/run/"
"$server" --dir "$work/run" --check > "$work/check.txt" || fail "--check refused the example settings: $(cat "$work/check.txt")"
tail -n 1 "$work/check.txt"
printf '[server]\nport=46x1\n' > "$work/run/tessarin.ini"
status=0
"$server" --dir "$work/run" --check > "$work/check.txt" || status=$?
[ "$status" -eq 2 ] || fail "--check of a broken file exited with $status: $(cat "$work/check.txt")"
[ -z "$(ls "$work/run" | grep -v '^tessarin.ini$')" ] || fail "--check wrote files: $(ls "$work/run")"

# lintian refuses to run as root without saying so; its exit status is non-zero on errors.
lintian --allow-root --fail-on error "$deb" || fail "lintian reports errors"
echo "-- package checks passed"
