#!/usr/bin/env bash
# Builds the server and runs it with its defaults in run/, where it keeps its
# files ("log", "serverList.met", "log.txt", optional "tessarin.ini").
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh "" -DTESSARIN_BUILD_TESTS=OFF
mkdir -p run
cd run
exec ../build/bin/tessarin-server
