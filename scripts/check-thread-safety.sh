#!/usr/bin/env bash
# Builds the layer libraries and the server with clang's thread-safety analysis
# (the annotations of src/tzmin/thread_annotations.h), its findings as errors.
# The build goes to build-thread-safety/ ($TESSARIN_BUILD_DIR-thread-safety when
# set); TESSARIN_JOBS sets the parallel jobs (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh cmake make clang-14 libutf8proc-dev zlib1g-dev libjemalloc-dev
dir="${TESSARIN_BUILD_DIR:-build}-thread-safety"
# The analysis needs no optimised code: -O0 without debug information compiles fastest.
cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER=clang++-14 -DTESSARIN_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=None \
  "-DCMAKE_CXX_FLAGS=-O0 -g0 -Wthread-safety -Werror=thread-safety" >/dev/null
cmake --build "$dir" --target tessarin-server -j"${TESSARIN_JOBS:-$(nproc)}"
