#!/usr/bin/env bash
# Installs the peer of build/bench/rtable_access_bench: CPython with numpy
# (Debian's python3-numpy), whose loops over numpy arrays and lists run beside
# the kernel's rtable loops. The build never installs it.
set -euo pipefail
if ! python3 -c 'import numpy' >/dev/null 2>&1; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update
  $sudo apt-get install -y python3-numpy
fi
