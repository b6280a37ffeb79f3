#!/usr/bin/env bash
# Sets up and builds Kovra, then starts its terminal host with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build >/dev/null
exec build/kovra "$@"
