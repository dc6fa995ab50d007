#!/usr/bin/env bash
# Builds the server and runs it with its defaults in run/, where it keeps its
# files ("log", "serverList.met", "log.txt", and an optional "tessarin.ini").
# Stop it with q (then y) at its console, or with SIGTERM / Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh "" -DTESSARIN_BUILD_TESTS=OFF
mkdir -p run
cd run
exec "../${TESSARIN_BUILD_DIR:-build}/bin/tessarin-server"
