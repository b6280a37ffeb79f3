#!/usr/bin/env bash
# Sets up and builds Kovra, then starts its terminal host with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
# The build must not read the statements meant for kovra.
scripts/setup.sh build >/dev/null </dev/null
exec build/kovra "$@"
