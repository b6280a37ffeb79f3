#!/usr/bin/env bash
# Sets up and builds Kovra, then starts its terminal host with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
# The build must not read the statements meant for kovra, nor mix its
# messages with kovra's output; they are shown only when it fails.
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
if ! scripts/setup.sh build >"$log" 2>&1 </dev/null; then
  cat "$log" >&2
  echo "scripts/run.sh: the build failed" >&2
  exit 1
fi
rm -f "$log"
trap - EXIT
exec build/kovra "$@"
