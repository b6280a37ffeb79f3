#!/usr/bin/env bash
# Configures the sanitizer build (clang, address and undefined-behaviour
# sanitizers, libFuzzer's coverage hooks, the internal consistency checks): the
# unit tests and the fuzz targets come from this one build. Usage: scripts/configure-asan.sh [dir] (default build-asan)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B "${1:-build-asan}" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DKOVRA_FUZZ=ON -DKOVRA_CHECKS=ON -DKOVRA_TESTS=ON -DKOVRA_BENCH=OFF >/dev/null
