#!/usr/bin/env bash
# Installs the peer of build/bench/external_call_bench: CPython's cffi
# (Debian's python3-cffi), beside ctypes of the standard library. The build
# never installs it.
set -euo pipefail
if ! python3 -c 'import cffi' >/dev/null 2>&1; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update
  $sudo apt-get install -y python3-cffi
fi
