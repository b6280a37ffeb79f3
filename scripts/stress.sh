#!/usr/bin/env bash
# Runs the language cases and the host tests with a collection every N
# allocations (KOVRA_GC_STRESS), so that a node the collector cannot see shows
# up as a wrong answer or a crash. Usage: scripts/stress.sh [N] [build dir]
# (defaults 25 and build; the build must exist: scripts/setup.sh makes it).
set -euo pipefail
cd "$(dirname "$0")/.."
export KOVRA_GC_STRESS="${1:-25}"
ctest --test-dir "${2:-build}" -R '^(lang|c_host|interface)\.' -j"$(nproc)" --output-on-failure
