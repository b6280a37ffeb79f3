#!/usr/bin/env bash
# Installs the peer of build/bench/io_binary_bench: python3, the same peer as
# io_bench's (its array module writes and reads the same typed data). The
# build never installs it.
set -euo pipefail
exec "$(dirname "$0")/io_bench_setup.sh"
