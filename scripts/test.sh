#!/usr/bin/env bash
# Sets up and builds Kovra, then runs the whole test suite on all cores.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
ctest --test-dir build -j"$(nproc)" --output-on-failure
