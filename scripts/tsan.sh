#!/usr/bin/env bash
# The thread-sanitizer build (clang, -fsanitize=thread): builds the library,
# the terminal host and the thread and task tests (tests/threads/, and the
# language cases named threads_*), then runs those, the tests labelled
# "threads". Any race report fails its test; tests/tsan.supp lists the reports
# that are not races, each with its reason.
# Usage: scripts/tsan.sh [dir] (default build-tsan)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-build-tsan}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
      "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
      -DKOVRA_TSAN=ON -DKOVRA_TESTS=ON -DKOVRA_BENCH=OFF >/dev/null
targets=(kovra kovra_host)
targets+=(threads_tests)
ninja -C "$BUILD_DIR" "${targets[@]}"
export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
ctest --test-dir "$BUILD_DIR" -L threads -j"$(nproc)" --output-on-failure
