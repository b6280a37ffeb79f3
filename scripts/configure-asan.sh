#!/usr/bin/env bash
# Configures the sanitizer build (clang, address and undefined-behaviour
# sanitizers, libFuzzer's coverage hooks, the internal consistency checks): the
# unit tests and the fuzz targets come from this one build. Line tables are
# all a sanitizer report needs, and -O1 is the sanitizers' own advice. Usage: scripts/configure-asan.sh [dir] (default build-asan)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B "${1:-build-asan}" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
      "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
      -DKOVRA_FUZZ=ON -DKOVRA_CHECKS=ON -DKOVRA_TESTS=ON -DKOVRA_BENCH=OFF >/dev/null
