#!/usr/bin/env bash
# Installs the ZeroMQ peer of build/bench/client_bench: Debian's python3-zmq,
# whose REQ/REP round trip runs beside the client library's. The build never
# installs it; without it the benchmark says so and measures the rest. The
# package goes with Debian's own interpreter, /usr/bin/python3, which the
# benchmark runs (another python3 may come first on the PATH).
set -euo pipefail
if ! /usr/bin/python3 -c 'import zmq' >/dev/null 2>&1; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update
  $sudo apt-get install -y python3-zmq
fi
